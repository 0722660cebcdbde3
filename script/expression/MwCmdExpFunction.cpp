/*
 * Registers the six function-call expression classes (Bool, Class, Iso4, String, Vec2 and Vec3)
 * with the factory. Each has one chunk of its own, which holds the call operand, and no reflected
 * members.
 */
#include "script/expression/MwCmdExpFunction.h"

#define CMWCMDEXPBOOLFUNCTION_CHUNKS(X) X(0x0109a000, 3)
#define CMWCMDEXPCLASSFUNCTION_CHUNKS(X) X(0x0109b000, 3)
#define CMWCMDEXPISO4FUNCTION_CHUNKS(X) X(0x0109c000, 3)
#define CMWCMDEXPSTRINGFUNCTION_CHUNKS(X) X(0x0109d000, 3)
#define CMWCMDEXPVEC2FUNCTION_CHUNKS(X) X(0x0109e000, 3)
#define CMWCMDEXPVEC3FUNCTION_CHUNKS(X) X(0x0109f000, 3)

// The plain expression class is named as the parent because the template base between the two
// declares no class of its own. Reflection and chunk lookup therefore go from the function class
// straight to CMwCmdExpBool, CMwCmdExpClass and the others.
MW_DEFINE_CLASS_WITH_PARENT(CMwCmdExpBoolFunction, CMwCmdExpBool, MwFactory<CMwCmdExpBoolFunction>,
                            MW_NO_MEMBERS, CMWCMDEXPBOOLFUNCTION_CHUNKS);
MW_DEFINE_CLASS_WITH_PARENT(CMwCmdExpClassFunction, CMwCmdExpClass,
                            MwFactory<CMwCmdExpClassFunction>, MW_NO_MEMBERS,
                            CMWCMDEXPCLASSFUNCTION_CHUNKS);
MW_DEFINE_CLASS_WITH_PARENT(CMwCmdExpIso4Function, CMwCmdExpIso4, MwFactory<CMwCmdExpIso4Function>,
                            MW_NO_MEMBERS, CMWCMDEXPISO4FUNCTION_CHUNKS);
MW_DEFINE_CLASS_WITH_PARENT(CMwCmdExpStringFunction, CMwCmdExpString,
                            MwFactory<CMwCmdExpStringFunction>, MW_NO_MEMBERS,
                            CMWCMDEXPSTRINGFUNCTION_CHUNKS);
MW_DEFINE_CLASS_WITH_PARENT(CMwCmdExpVec2Function, CMwCmdExpVec2, MwFactory<CMwCmdExpVec2Function>,
                            MW_NO_MEMBERS, CMWCMDEXPVEC2FUNCTION_CHUNKS);
MW_DEFINE_CLASS_WITH_PARENT(CMwCmdExpVec3Function, CMwCmdExpVec3, MwFactory<CMwCmdExpVec3Function>,
                            MW_NO_MEMBERS, CMWCMDEXPVEC3FUNCTION_CHUNKS);
