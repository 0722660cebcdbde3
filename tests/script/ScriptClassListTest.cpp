// The census and the class-list check of the script library, its classes' place in the class
// tree, their member and chunk enumerations, and their creation by class id.
#include "core/nod/MwEngine.h"
#include "script/base/MwCmdScript.h"
#include "script/block/BlockVariable.h"
#include "script/block/MwCmdBlock.h"
#include "tests/script/ScriptTestSupport.h"
#include "tests/script/support/ScriptControls.h"
#include "tests/script/support/ScriptExpressions.h"
#include "tests/script/support/ScriptStatements.h"
#include "tests/script/support/ScriptSystemCmds.h"
#include "tests/support/MwClassListCheck.h"

#include <set>
#include <vector>

namespace {

// Adds nothing to CScriptFixture; the tests below only use its host engine and setup.
class ScriptClassList : public CScriptFixture {};

// Every record of the library is filed once under engine 1, with member ids that fit its class
// and a registered parent; the three abstract bases have no factory.
TEST_F(ScriptClassList, Census) {
    // The engine is the top byte of a class id, as the filter in CreatedByClassId also uses. 119 +
    // 1 + 4 = 124, so no record falls under another engine.
    const CMwClassCensus census = MwTakeClassCensus(g_ScriptClassList);
    EXPECT_EQ(g_ScriptClassList.m_Count, 124u);
    EXPECT_EQ(census.PerEngine[0x01], 119u);
    // The one engine-0 record is 0x00105100, whose top byte is zero.
    EXPECT_EQ(census.PerEngine[0x00], 1u);
    EXPECT_EQ(census.PerEngine[0x0B], 4u);
    // The three are 0x01052000, 0x01031000 and 0x01038000, which CreatedByClassId shows create
    // nothing.
    EXPECT_EQ(census.WithoutFactory, 3u);
}

// Every class with a factory, filled with the data of its sample (operands included: the bodies
// go through an archive that keeps referred nods inline), reads its body back and writes it again
// to the same bytes.
TEST_F(ScriptClassList, ClassesRoundTrip) {
    CMwClassListCheck check;
    // An inline archive writes referenced operand nods into the same bytes, so a sample's operands
    // survive the copy below.
    check.MakeArchive = [] { return std::make_unique<CScriptInlineArchive>(); };
    // Starts from MwFillMembers' values, then tries the expression, statement, control and
    // system-command sample makers in that order; the chain continues only while the sample is
    // still null.
    check.Fill = [](CMwNod& nod) {
        MwFillMembers(nod);
        TNodRef<CMwNod> sample(NewSampleExpression(nod.GetClassId()));
        if (!sample)
            sample.Reset(NewSampleStatement(nod.GetClassId()));
        if (!sample)
            sample.Reset(NewSampleControl(nod.GetClassId()));
        if (!sample)
            sample.Reset(NewSampleSystemCmd(nod.GetClassId()));
        // A class that none of the makers covers keeps only the MwFillMembers values.
        if (!sample)
            return;
        // The sample is archived whole, and the nod reads those bytes, so it takes on the sample's
        // data and operands.
        CScriptInlineArchive writer;
        writer.SetBuffer(new CClassicBufferMemory);
        writer.m_Writing = 1;
        sample->Archive(writer);
        CScriptInlineArchive reader;
        auto* bytes = static_cast<CClassicBufferMemory*>(writer.GetBuffer());
        // The buffer must be rewound before the reader takes it, or reading would start at the end
        // of what was written.
        bytes->Rewind();
        reader.SetBuffer(writer.DetachBuffer(false));
        nod.Archive(reader);
    };
    // Chunks stored empty: a block's body outside release archives, the value chunk of the
    // comparisons, of the computed strings and of the identifier and member forms, the plain
    // chunk of the vector and matrix operators and of the function-call expressions.
    check.EmptyChunks = {CMwCmdBlock::s_BodyChunk, CMwCmdExpBool::s_Chunk, CMwCmdExpVec2::s_Chunk,
                         CMwCmdExpVec3::s_Chunk,   CMwCmdExpIso4::s_Chunk, CMwCmdExpString::s_Chunk,
                         CMwCmdExpClass::s_Chunk};
    // Returns how many classes were created and how many chunks were written across the whole
    // list.
    const CMwClassListCheckCounts counts = MwCheckClassList(g_ScriptClassList, check);
    // 121 = 124 records less the 3 without a factory.
    EXPECT_EQ(counts.Created, 121u);
    EXPECT_EQ(counts.ChunksWritten, 177u);
}

// Parents in the class tree, and what each class enumerates: IdName and Run come first for every
// script node, then the members of its ancestors from the plain class of its kind down, then its
// own; the abstract classes add no chunk (and only CMwCmdScript a member, Run). Two operator
// classes store their operands under the id of another class (0x01063000, 0x01055000).
TEST_F(ScriptClassList, TreeMembersAndChunks) {
    // One expected class: its tree parent, the member ids its nods enumerate in order, and the
    // chunk ids in order.
    struct SRow {
        u32 ClassId;
        u32 ParentId;
        // Of a nod of the class (the abstract classes: their own records' counts).
        std::vector<u32> Members;
        std::vector<u32> Chunks;
    };
    using Ids = std::vector<u32>;
    // Appends to a copy, so the shared lists stay unchanged: with(script, {0x01046000}) gives
    // {kNod, kRun, 0x01046000}.
    const auto with = [](Ids ids, std::initializer_list<u32> more) {
        ids.insert(ids.end(), more);
        return ids;
    };
    constexpr u32 kNod = 0x01001000, kRun = 0x01052000, kExp = 0x01038000;
    const Ids script = {kNod, kRun};
    // Each kind's binary list extends the kind's list, so numBin is kNod, kRun, 0x01046000,
    // 0x01053000, 0x01053001.
    const Ids num = with(script, {0x01046000}), numBin = with(num, {0x01053000, 0x01053001});
    const Ids boolean = with(script, {0x0103b000}),
              boolBin = with(boolean, {0x01054000, 0x01054001});
    const Ids vec2 = with(script, {0x0105c000, 0x0105c001});
    const Ids vec3 = with(script, {0x0105f000, 0x0105f001, 0x0105f002});
    // Chunk lists start from kNod alone, because Run is a member and not a chunk.
    const Ids numChunk = {kNod, 0x01046000}, boolChunk = {kNod, 0x0103b000};
    const Ids vec2Chunk = {kNod, 0x0105c000}, vec3Chunk = {kNod, 0x0105f000};
    const Ids iso4Chunk = {kNod, 0x01062000};
    const Ids string = with(script, {0x0104e000}), stringChunk = {kNod, 0x0104e000};
    const Ids enumChunk = {kNod, 0x01059000}, classChunk = {kNod, 0x01056000};
    constexpr u32 kInst = 0x01031000, kIdent = 0x01032000, kParam = 0x01033000;
    constexpr u32 kVar = 0x01068000;
    const Ids ident = with(script, {0x01032000}), identChunks = {kNod, 0x01032000};
    const Ids paramChunks = {kNod, 0x01033000, 0x01033001};
    // Variables enumerate only kNod, as both member and chunk list; each variable row adds its own
    // member id to the members alone.
    const Ids var = {kNod};
    // The binary operators are listed under 0x01053000 or 0x01054000, or directly under the plain
    // kind; the ones directly under the plain kind are those that ClassTreeAndKindTestDiffer
    // checks.
    const SRow rows[] = {
        {0x01052000, 0x01005000, {0x01052000}, {}},
        {0x01031000, 0x01052000, {}, {}},
        {0x01038000, 0x01052000, {}, {}},
        {0x01080000, 0x01001000, {0x01001000}, {0x01001000, 0x01080000}},
        {0x01030000,
         0x01052000,
         {0x01001000, 0x01052000, 0x01030000, 0x01030001},
         {0x01001000, 0x01030000, 0x01030001, 0x01030002, 0x01030003, 0x01030004}},
        {0x01067000,
         0x01030000,
         {0x01001000, 0x01052000, 0x01030000, 0x01030001, 0x01067000, 0x01067001, 0x01067002},
         {0x01001000, 0x01030000, 0x01030001, 0x01030002, 0x01030003, 0x01030004, 0x01067000,
          0x01067001, 0x01067002, 0x01067003, 0x01067004, 0x01067005}},
        {0x01098000,
         0x01030000,
         {0x01001000, 0x01052000, 0x01030000, 0x01030001},
         {0x01001000, 0x01030000, 0x01030001, 0x01030002, 0x01030003, 0x01030004, 0x01098000}},
        {0x01099000,
         0x01098000,
         {0x01001000, 0x01052000, 0x01030000, 0x01030001},
         {0x01001000, 0x01030000, 0x01030001, 0x01030002, 0x01030003, 0x01030004, 0x01098000}},
        {0x01046000, kExp, num, numChunk},
        {0x01053000, 0x01046000, numBin, with(numChunk, {0x01053000})},
        {0x01039000, 0x01053000, numBin, with(numChunk, {0x01053000})},
        {0x0104b000, 0x01046000, numBin, with(numChunk, {0x01053000})},
        {0x01043000, 0x01053000, numBin, with(numChunk, {0x01053000})},
        {0x0103f000, 0x01053000, numBin, with(numChunk, {0x01053000})},
        {0x0104a000, 0x01053000, numBin, with(numChunk, {0x01053000})},
        {0x01044000, 0x01046000, with(num, {0x01044000}), with(numChunk, {0x01044000})},
        {0x01055000, 0x01046000, num, with(numChunk, {0x01055000})},
        {0x0103b000, kExp, boolean, boolChunk},
        {0x01054000, 0x0103b000, boolBin, with(boolChunk, {0x01054000})},
        {0x0104c000, 0x0103b000, boolBin, with(boolChunk, {0x01054000})},
        {0x0104d000, 0x0103b000, boolBin, with(boolChunk, {0x01054000})},
        {0x01041000, 0x01054000, boolBin, with(boolChunk, {0x01054000})},
        {0x01042000, 0x01054000, boolBin, with(boolChunk, {0x01054000})},
        {0x01040000, 0x0103b000, with(boolean, {0x01040000, 0x01040001}),
         with(boolChunk, {0x01040000})},
        {0x0103e000, 0x0103b000, boolean, with(boolChunk, {0x0103e000})},
        {0x0103a000, 0x0103b000, with(boolean, {0x0103a000, 0x0103a001}),
         with(boolChunk, {0x0103a000})},
        {0x01049000, 0x0103b000, with(boolean, {0x01049000, 0x01049001}),
         with(boolChunk, {0x01049000})},
        {0x01045000, 0x0103b000, boolean, with(boolChunk, {0x01045000})},
        {0x0105c000, kExp, vec2, vec2Chunk},
        {0x0105f000, kExp, vec3, vec3Chunk},
        {0x01062000, kExp, script, iso4Chunk},
        {0x01085000, 0x0105c000, vec2, with(vec2Chunk, {0x01085000})},
        {0x01086000, 0x0105c000, vec2, with(vec2Chunk, {0x01086000})},
        {0x01087000, 0x0105c000, vec2, with(vec2Chunk, {0x01087000})},
        {0x01088000, 0x0105c000, vec2, with(vec2Chunk, {0x01088000})},
        {0x01089000, 0x0105f000, vec3, with(vec3Chunk, {0x01089000})},
        {0x0108a000, 0x0105f000, vec3, with(vec3Chunk, {0x0108a000})},
        {0x0108b000, 0x0105f000, vec3, with(vec3Chunk, {0x0108b000})},
        {0x0108c000, 0x0105f000, vec3, with(vec3Chunk, {0x0108c000})},
        {0x0108d000, 0x0105f000, vec3, with(vec3Chunk, {0x0108d000})},
        {0x0108e000, 0x0105f000, vec3, with(vec3Chunk, {0x0108e000})},
        {0x0108f000, 0x01062000, script, with(iso4Chunk, {0x01063000})},
        {0x01090000, 0x01062000, script, with(iso4Chunk, {0x01063000})},
        {0x01091000, 0x01046000, num, with(numChunk, {0x01055000})},
        {0x01092000, 0x01046000, num, with(numChunk, {0x01055000})},
        {0x0104e000, kExp, with(script, {0x0104e000}), {kNod, 0x0104e000}},
        {0x01059000, kExp, script, {kNod, 0x01059000}},
        {0x01056000, kExp, script, {kNod, 0x01056000}},
        {0x00105100, 0x0104e000, string, with(stringChunk, {0x00105100})},
        {0x010a3000, 0x0104e000, string, with(stringChunk, {0x010a3000})},
        {0x010a7000, 0x0104e000, string, with(stringChunk, {0x010a7000})},
        {0x010a9000, 0x01059000, script, with(enumChunk, {0x010a9000})},
        {0x010a8000, 0x01046000, num, with(numChunk, {0x010a8000})},
        {0x010a2000, 0x01056000, script, classChunk},
        {0x01047000, 0x01046000, num, with(numChunk, {0x01047000, 0x01047001})},
        {0x0103c000, 0x0103b000, boolean, with(boolChunk, {0x0103c000})},
        {0x0104f000, 0x0104e000, string, with(stringChunk, {0x0104f000})},
        {0x01057000, 0x01056000, script, with(classChunk, {0x01057000})},
        {0x010a4000, 0x01059000, script, with(enumChunk, {0x010a4000})},
        {0x0105d000, 0x0105c000, vec2, with(vec2Chunk, {0x0105d000})},
        {0x01060000, 0x0105f000, vec3, with(vec3Chunk, {0x01060000})},
        {0x01063000, 0x01062000, script, with(iso4Chunk, {0x01063000})},
        {0x01048000, 0x01046000, num, with(numChunk, {0x01048000, 0x01048001})},
        {0x0103d000, 0x0103b000, boolean, with(boolChunk, {0x0103d000, 0x0103d001})},
        {0x01050000, 0x0104e000, string, with(stringChunk, {0x01050000, 0x01050001, 0x01050002})},
        {0x01058000, 0x01056000, script, with(classChunk, {0x01058000, 0x01058001})},
        {0x0105a000, 0x01059000, script, with(enumChunk, {0x0105a000, 0x0105a001})},
        {0x0105e000, 0x0105c000, vec2, with(vec2Chunk, {0x0105e000, 0x0105e001})},
        {0x01061000, 0x0105f000, vec3, with(vec3Chunk, {0x01061000, 0x01061001})},
        {0x01064000, 0x01062000, script, with(iso4Chunk, {0x01064000, 0x01064001})},
        {0x01032000, kInst, ident, identChunks},
        {0x01071000, kIdent, ident, identChunks},
        {0x01072000, kIdent, ident, identChunks},
        {0x01073000, kIdent, ident, identChunks},
        {0x01074000, kIdent, ident, with(identChunks, {0x01074000})},
        {0x01075000, kIdent, ident, identChunks},
        {0x01076000, kIdent, ident, identChunks},
        {0x01077000, kIdent, ident, identChunks},
        {0x010a5000, kIdent, ident, identChunks},
        {0x01033000, kInst, script, paramChunks},
        {0x01078000, kParam, script, paramChunks},
        {0x01079000, kParam, script, paramChunks},
        {0x0107a000, kParam, script, paramChunks},
        {0x0107b000, kParam, script, paramChunks},
        {0x0107c000, kParam, script, paramChunks},
        {0x0107d000, kParam, script, paramChunks},
        {0x0107e000, kParam, script, paramChunks},
        {0x0107f000, kParam, script, paramChunks},
        {0x01034000, kInst, script, {kNod, 0x01034000, 0x01034001}},
        {0x010a0000, kInst, script, {kNod, 0x010a0000, 0x010a0001}},
        {0x010a1000, kInst, script, {kNod, 0x010a1000, 0x010a1001}},
        {0x01094000, kInst, script, {kNod, 0x01094000}},
        {0x01097000, kInst, script, {kNod, 0x01097000, 0x01097001, 0x01097002}},
        {0x0109a000, 0x0103b000, boolean, with(boolChunk, {0x0109a000})},
        {0x0109b000, 0x01056000, script, with(classChunk, {0x0109b000})},
        {0x0109c000, 0x01062000, script, with(iso4Chunk, {0x0109c000})},
        {0x0109d000, 0x0104e000, string, with(stringChunk, {0x0109d000})},
        {0x0109e000, 0x0105c000, vec2, with(vec2Chunk, {0x0109e000})},
        {0x0109f000, 0x0105f000, vec3, with(vec3Chunk, {0x0109f000})},
        {0x01068000, kNod, var, var},
        {0x01069000, kVar, with(var, {0x01069000}), var},
        {0x0106a000, kVar, with(var, {0x0106a000}), var},
        {0x0106b000, kVar, with(var, {0x0106b000}), var},
        {0x0106c000, kVar, with(var, {0x0106c000}), var},
        {0x0106d000, kVar, with(var, {0x0106d000}), var},
        {0x0106e000, kVar, with(var, {0x0106e000}), var},
        {0x0106f000, kVar, with(var, {0x0106f000}), var},
        {0x01070000, kVar, with(var, {0x01070000}), var},
        {0x010a6000, kVar, with(var, {0x010a6000}), var},
        {0x01036000, kInst, with(script, {0x01036000, 0x01036001, 0x01036002}), {kNod, 0x01036000}},
        {0x01037000, kInst, with(script, {0x01037000, 0x01037001}), {kNod, 0x01037000}},
        {0x01035000,
         kInst,
         with(script, {0x01035000, 0x01035001, 0x01035002, 0x01035003}),
         {kNod, 0x01035000}},
        {0x0105b000, kInst, with(script, {0x0105b000, 0x0105b001, 0x0105b002}), {kNod, 0x0105b000}},
        {0x01066000, kInst, with(script, {0x01066000, 0x01066001}), {kNod, 0x01066000}},
        {0x01065000,
         0x01030000,
         {0x01001000, 0x01052000, 0x01030000, 0x01030001},
         {0x01001000, 0x01030000, 0x01030001, 0x01030002, 0x01030003, 0x01030004, 0x01065000}},
        {0x01095000, kInst, script, {kNod, 0x01095000}},
        {0x01096000, kInst, script, {kNod, 0x01096000}},
        {0x01082000, kInst, with(script, {0x01082000}), {kNod, 0x01082000}},
        {0x01083000, kInst, with(script, {0x01083000}), {kNod, 0x01083000}},
        {0x01084000, kInst, with(script, {0x01084000}), {kNod, 0x01084000}},
        // The System engine's commands: no member of their own.
        {0x0b00d000, 0x01056000, script, with(classChunk, {0x0b00d000})},
        {0x0b00f000, 0x01056000, script, with(classChunk, {0x0b00f000})},
        {0x0b010000, kInst, script, {kNod, 0x0b010000, 0x0b010001}},
        {0x0b011000, kInst, script, {kNod, 0x0b011000}},
    };
    // Collects the row ids. Its size is compared with the list's count after the loop, and a
    // duplicated row would count once.
    std::set<u32> listed;
    for (const SRow& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.ClassId);
        listed.insert(row.ClassId);
        CMwClassInfo* info = CMwClassRegistry::GetClassInfoById(row.ClassId);
        ASSERT_NE(info, nullptr);
        // m_Parent is the class-tree parent, which for three operators differs from m_Base (see
        // ClassTreeAndKindTestDiffer).
        EXPECT_EQ(info->m_Parent->m_ClassId, row.ParentId);
        std::vector<u32> members, chunks;
        // An abstract class has no factory, so its members come from its own member records, and
        // it must declare no chunk.
        if (!info->m_Factory) {
            for (u32 i = 0; i < info->m_MemberCount; ++i)
                members.push_back(info->m_MemberInfos[i]->MemberId);
            EXPECT_EQ(info->m_ChunkCount, 0u);
        } else {
            // A nod is created so that members and chunks are enumerated as a live nod sees them,
            // inherited ones included.
            const TNodRef<CMwNod> nod(info->m_Factory());
            for (u32 i = 0; i < nod->MemberCount(); ++i)
                members.push_back(nod->MemberIdByIndex(i));
            for (u32 i = 0; i < nod->ChunkCount(); ++i) {
                const u32 chunk = nod->ChunkIdByIndex(i);
                chunks.push_back(chunk);
                // Read and written, but for the nod's own chunk, the older block chunks, the
                // member statements' older chunks and the older chunks of the identifier and
                // member expressions.
                static const std::set<u32> kOlder = {
                    0x01033000, 0x01034000, 0x010a0000, 0x010a1000, 0x01047000, 0x01048000,
                    0x0103d000, 0x01050000, 0x01050001, 0x01058000, 0x0105a000, 0x0105e000,
                    0x01061000, 0x01064000, 0x01067000, 0x01067001, 0x01067002, 0x01067003,
                    0x01067004, 0x01097000, 0x01097001, 0x0b010000};
                // Example: block chunk 0x01030002 is inside [0x01030000, 0x01030004) and gives 1,
                // while 0x01030004 is outside the range, not in kOlder, and gives 3.
                const bool readOnly = chunk == kNod ||
                                      (chunk >= 0x01030000 && chunk < 0x01030004) ||
                                      kOlder.count(chunk) != 0;
                EXPECT_EQ(nod->GetChunkInfo(chunk), readOnly ? 1u : 3u) << std::hex << chunk;
            }
        }
        // Vectors compare element by element, so the enumeration order is checked as well as the
        // contents.
        EXPECT_EQ(members, row.Members);
        EXPECT_EQ(chunks, row.Chunks);
    }
    // The table covers the whole list.
    EXPECT_EQ(listed.size(), g_ScriptClassList.m_Count);
    // A statement enumerates IdName, Run, then its own members.
    const TNodRef<CScriptTestCmd> cmd(NewTestCmd(1));
    // 5 members = IdName and Run plus the three of the test command itself.
    EXPECT_EQ(cmd->MemberCount(), 5u);
    EXPECT_EQ(cmd->MemberIdByIndex(1), CMwCmdScript::s_RunMemberId);
    // Index 2 is the first of the command's own members, directly after Run.
    EXPECT_EQ(cmd->MemberIdByIndex(2), 0x01FC0000u);
    // Run: an Action member without field, settable only.
    const CMwMemberInfo* run = CMwClassRegistry::GetMemberInfo(CMwCmdScript::s_RunMemberId);
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->TypeCode, u32(MwType_Action));
    EXPECT_STREQ(run->Name, "Run");
    EXPECT_STREQ(run->FieldName, "Run");
    EXPECT_STREQ(run->Label, "Run");
    // FieldOffset -1 means no field backs the member.
    EXPECT_EQ(run->FieldOffset, -1);
    // 0x02 is the settable-only flag described above.
    EXPECT_EQ(run->Flags, 0x02u);
    const auto* cmds =
        static_cast<const CMwMemberInfoContainer*>(CMwClassRegistry::GetMemberInfo(0x01030000));
    EXPECT_EQ(cmds->TypeCode, u32(MwType_Class + MwTypeArray));
    EXPECT_STREQ(cmds->Label, "Cmds");
    EXPECT_STREQ(cmds->ElementName, "Cmd");
    EXPECT_EQ(cmds->ElementClassInfo, &CMwCmdScript::s_ClassInfo);
    EXPECT_EQ(cmds->Flags, 0x01u);
    // 0x01030001 is a block's Is Sleeping flag, a Bool member with no backing field.
    const CMwMemberInfo* sleeping = CMwClassRegistry::GetMemberInfo(0x01030001);
    EXPECT_EQ(sleeping->TypeCode, u32(MwType_Bool));
    EXPECT_STREQ(sleeping->Label, "Is Sleeping");
    EXPECT_EQ(sleeping->FieldOffset, -1);
}

// The member records of the expression, assignment and extern variable classes: type, name,
// label, flags and, for the operands, the class they accept. Egal's operands are set through the
// class's own operation (0x20), which counts the references the plain Class descriptor would not.
// The identifier assignments' Value is read only and takes any expression; each extern variable
// nod has one member without field, read and written through the class's own operations (the
// Class member also adds and removes), labelled with its name.
TEST_F(ScriptClassList, MemberRecords) {
    // Accepted stays 0 for members that are not Class members, which skips the class checks.
    struct SRow {
        u32 MemberId;
        u32 TypeCode;
        const char* Name;
        const char* Label;
        u32 Flags;
        u32 Accepted = 0;
    };
    // kNum, kBool, kExp and kNod are also class ids: the Accepted column names the class a Class
    // member takes.
    constexpr u32 kNum = 0x01046000, kBool = 0x0103b000, kExp = 0x01038000, kNod = 0x01001000;
    constexpr u32 kInst = 0x01031000, kBlock = 0x01030000;
    // Flags 0x21 appear only on the two Egal operands, 0x33 on each extern variable except Class,
    // and 0xFF on Class.
    const SRow rows[] = {
        {0x01046000, MwType_Natural, "Type", "Type", 0x01},
        {0x0103b000, MwType_Bool, "Bool", "Bool", 0x01},
        {0x0104e000, MwType_String, "String", "String", 0x01},
        {0x01053000, MwType_Class, "Value1", "Value 1", 0x01, kNum},
        {0x01053001, MwType_Class, "Value2", "Value 2", 0x01, kNum},
        {0x01054000, MwType_Class, "Value1", "Value 1", 0x01, kNum},
        {0x01054001, MwType_Class, "Value2", "Value 2", 0x01, kNum},
        {0x01044000, MwType_Class, "Value", "Value", 0x01, kNum},
        {0x01040000, MwType_Class, "Value1", "Value 1", 0x21, kExp},
        {0x01040001, MwType_Class, "Value2", "Value 2", 0x21, kExp},
        {0x0103a000, MwType_Class, "Value1", "Value 1", 0x01, kBool},
        {0x0103a001, MwType_Class, "Value2", "Value 2", 0x01, kBool},
        {0x01049000, MwType_Class, "Value1", "Value 1", 0x01, kBool},
        {0x01049001, MwType_Class, "Value2", "Value 2", 0x01, kBool},
        {0x0105c000, MwType_Class, "Exp1", "Exp 1", 0x01, kNum},
        {0x0105c001, MwType_Class, "Exp2", "Exp 2", 0x01, kNum},
        {0x0105f000, MwType_Class, "Exp1", "Exp 1", 0x01, kNum},
        {0x0105f001, MwType_Class, "Exp2", "Exp 2", 0x01, kNum},
        {0x0105f002, MwType_Class, "Exp3", "Exp 3", 0x01, kNum},
        {0x01032000, MwType_Class, "Value", "Value", 0x01, kExp},
        {0x01069000, MwType_Bool, "Bool", "Bool", 0x33},
        {0x0106a000, MwType_Class, "Class", "Class", 0xFF, kNod},
        {0x0106b000, MwType_Real, "Float", "Float", 0x33},
        {0x0106c000, MwType_Integer, "Int", "Int", 0x33},
        {0x0106d000, MwType_Iso4, "Iso4", "Iso4", 0x33},
        {0x0106e000, MwType_String, "String", "String", 0x33},
        {0x0106f000, MwType_Vec2, "Vec2", "Vec2", 0x33},
        {0x01070000, MwType_Vec3, "Vec3", "Vec3", 0x33},
        {0x010a6000, MwType_Enum, "Enum", "Enum", 0x33},
        // The control statements, Sleep, Wait and Log: their children, get only.
        {0x01036000, MwType_Class, "Condition", "Condition", 0x01, kInst},
        {0x01036001, MwType_Class, "IfBlock", "If block", 0x01, kInst},
        {0x01036002, MwType_Class, "ElseBlock", "Else block", 0x01, kInst},
        {0x01037000, MwType_Class, "Condition", "Condition", 0x01, kBool},
        {0x01037001, MwType_Class, "Block", "Block", 0x01, kBlock},
        {0x01035000, MwType_String, "VariableName", "Variable Name", 0x01},
        {0x01035001, MwType_Class, "Min", "Min", 0x01, kNum},
        {0x01035002, MwType_Class, "Max", "Max", 0x01, kNum},
        {0x01035003, MwType_Class, "Block", "Block", 0x01, kBlock},
        {0x0105b000, MwType_Class, "EnumParam", "Enum param", 0x01, 0x0105a000},
        {0x0105b002, MwType_Class, "DefaultBlock", "Default block", 0x01, kBlock},
        {0x01066001, MwType_Class, "DefaultBlock", "Default block", 0x01, kBlock},
        {0x01082000, MwType_Class, "Time", "Time", 0x01, kNum},
        {0x01083000, MwType_Class, "Condition", "Condition", 0x01, kBool},
        {0x01084000, MwType_Class, "Text", "Text", 0x01, 0x0104e000},
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.MemberId);
        const CMwMemberInfo* member = CMwClassRegistry::GetMemberInfo(row.MemberId);
        ASSERT_NE(member, nullptr);
        EXPECT_EQ(member->TypeCode, row.TypeCode);
        EXPECT_STREQ(member->Name, row.Name);
        EXPECT_STREQ(member->Label, row.Label);
        EXPECT_EQ(member->Flags, row.Flags);
        // Every member in the table shares the same mask, 0x380.
        EXPECT_EQ(member->Mask, 0x380u);
        // Only the extern variable nods' members (flags 0x33, 0xFF) have no field.
        EXPECT_EQ(member->FieldOffset >= 0, (row.Flags & 0x10) == 0);
        // A nonzero Accepted marks a Class member, so the record can be read as
        // CMwMemberInfoClass.
        if (row.Accepted) {
            const auto* node = static_cast<const CMwMemberInfoClass*>(member);
            EXPECT_EQ(node->ClassInfo->m_ClassId, row.Accepted);
            // Zero here for every operand, including Egal's, whose reference counting the comment
            // above gives to the class's own operation.
            EXPECT_EQ(node->TakesReference, 0u);
        }
    }
    // The case lists: arrays of Class "Block", of blocks and of cast blocks.
    for (const auto& [id, accepted] :
         {std::pair{0x0105b001u, 0x01030000u}, {0x01066000u, 0x01065000u}}) {
        SCOPED_TRACE(testing::Message() << std::hex << id);
        const auto* list =
            static_cast<const CMwMemberInfoContainer*>(CMwClassRegistry::GetMemberInfo(id));
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->TypeCode, u32(MwType_Class + MwTypeArray));
        EXPECT_STREQ(list->Name, "CaseArray");
        EXPECT_STREQ(list->Label, "Case array");
        EXPECT_STREQ(list->ElementName, "Block");
        // 0x0105b001 takes plain blocks (0x01030000), and 0x01066000 takes the cast blocks of
        // 0x01065000.
        EXPECT_EQ(list->ElementClassInfo->m_ClassId, accepted);
        EXPECT_EQ(list->Flags, 0x01u);
    }
}

// CMwCmdExpSub, CMwCmdExpSup and CMwCmdExpSupEgal are filed under the plain class of their kind,
// while their C++ base, whose fields, operations and kind test they have, is the two-operand
// class: a nod of the class is of the two-operand kind, the class tree says it is not.
TEST_F(ScriptClassList, ClassTreeAndKindTestDiffer) {
    // For each operator: its own class id, its class-tree parent and its C++ base.
    const struct {
        u32 ClassId, TreeParent, Base;
    } rows[] = {{0x0104b000, 0x01046000, 0x01053000},
                {0x0104c000, 0x0103b000, 0x01054000},
                {0x0104d000, 0x0103b000, 0x01054000}};
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.ClassId);
        const CMwClassInfo* info = CMwClassRegistry::GetClassInfoById(row.ClassId);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->m_Parent->m_ClassId, row.TreeParent);
        // m_Base records the C++ base, which here differs from m_Parent.
        EXPECT_EQ(info->m_Base->m_ClassId, row.Base);
        const TNodRef<CMwNod> nod(CMwClassRegistry::CreateNodById(row.ClassId));
        // A nod's own kind test follows its C++ base, so it is of both the base and the tree
        // parent.
        EXPECT_TRUE(nod->IsKindOf(row.Base));
        EXPECT_TRUE(nod->IsKindOf(row.TreeParent));
        // The registry's class kind test walks only the class tree, which does not pass through
        // the C++ base.
        EXPECT_FALSE(CMwClassRegistry::IsClassKindOf(row.ClassId, row.Base));
        EXPECT_TRUE(CMwClassRegistry::IsClassKindOf(row.ClassId, row.TreeParent));
    }
    // The other operators: the same parent in both.
    EXPECT_TRUE(CMwClassRegistry::IsClassKindOf(CMwCmdExpAdd::s_ClassId, 0x01053000));
    EXPECT_TRUE(CMwClassRegistry::IsClassKindOf(CMwCmdExpInf::s_ClassId, 0x01054000));
    EXPECT_TRUE(CMwClassRegistry::IsClassKindOf(CMwCmdExpNumDotProduct3::s_ClassId, 0x01046000));
}

// The 117 script ids of the core's factory table: the core's factory and the registry create each
// as a nod of that class with count 0, destroyed cleanly; they are exactly the creatable script
// classes outside engine 11. The abstract ids create nothing; the System engine creates its four
// commands through the registry.
TEST_F(ScriptClassList, CreatedByClassId) {
    // The script class ids the core's foundations engine can create.
    static constexpr u32 kFactoryScriptIds[] = {
        0x00105100, 0x01030000, 0x01032000, 0x01033000, 0x01034000, 0x01035000, 0x01036000,
        0x01037000, 0x01039000, 0x0103a000, 0x0103b000, 0x0103c000, 0x0103d000, 0x0103e000,
        0x0103f000, 0x01040000, 0x01041000, 0x01042000, 0x01043000, 0x01044000, 0x01045000,
        0x01046000, 0x01047000, 0x01048000, 0x01049000, 0x0104a000, 0x0104b000, 0x0104c000,
        0x0104d000, 0x0104e000, 0x0104f000, 0x01050000, 0x01053000, 0x01054000, 0x01055000,
        0x01056000, 0x01057000, 0x01058000, 0x01059000, 0x0105a000, 0x0105b000, 0x0105c000,
        0x0105d000, 0x0105e000, 0x0105f000, 0x01060000, 0x01061000, 0x01062000, 0x01063000,
        0x01064000, 0x01065000, 0x01066000, 0x01067000, 0x01068000, 0x01069000, 0x0106a000,
        0x0106b000, 0x0106c000, 0x0106d000, 0x0106e000, 0x0106f000, 0x01070000, 0x01071000,
        0x01072000, 0x01073000, 0x01074000, 0x01075000, 0x01076000, 0x01077000, 0x01078000,
        0x01079000, 0x0107a000, 0x0107b000, 0x0107c000, 0x0107d000, 0x0107e000, 0x0107f000,
        0x01080000, 0x01082000, 0x01083000, 0x01084000, 0x01085000, 0x01086000, 0x01087000,
        0x01088000, 0x01089000, 0x0108a000, 0x0108b000, 0x0108c000, 0x0108d000, 0x0108e000,
        0x0108f000, 0x01090000, 0x01091000, 0x01092000, 0x01094000, 0x01095000, 0x01096000,
        0x01097000, 0x01098000, 0x01099000, 0x0109a000, 0x0109b000, 0x0109c000, 0x0109d000,
        0x0109e000, 0x0109f000, 0x010a0000, 0x010a1000, 0x010a2000, 0x010a3000, 0x010a4000,
        0x010a5000, 0x010a6000, 0x010a7000, 0x010a8000, 0x010a9000,
    };
    // Fixes the table's length at compile time: 124 records less 3 abstract ones and 4 System
    // commands.
    static_assert(std::size(kFactoryScriptIds) == 117);
    std::set<u32> creatable;
    // Builds the set from the list itself: classes with a factory whose engine byte is not 0x0B.
    for (u32 i = 0; i < g_ScriptClassList.m_Count; ++i) {
        const CMwClassInfo* info = g_ScriptClassList.m_Classes[i];
        if (info->m_Factory && (info->m_ClassId >> 24) != 0x0B)
            creatable.insert(info->m_ClassId);
    }
    // The hand table must equal the set derived from the list, so a class added to or removed from
    // either one fails here.
    EXPECT_EQ(creatable, std::set<u32>(std::begin(kFactoryScriptIds), std::end(kFactoryScriptIds)));
    // A local foundations engine, separate from the fixture's host engine, supplies the core
    // factory path.
    CMwFoundationsEngine engine;
    // Baseline for the leak check after both loops.
    const u32 live = CMwNod::GetLiveNodCount();
    for (u32 id : kFactoryScriptIds) {
        SCOPED_TRACE(testing::Message() << std::hex << id);
        // Each id is made twice: once by the core factory and once by the registry, and each nod
        // is checked the same way.
        for (CMwNod* nod :
             {engine.CreateByClassId(id, nullptr, 0), CMwClassRegistry::CreateNodById(id)}) {
            ASSERT_NE(nod, nullptr);
            EXPECT_EQ(nod->GetClassId(), id);
            EXPECT_TRUE(nod->IsKindOf(id));
            // With a reference count of 0 nothing else holds the nod, so it is deleted directly.
            EXPECT_EQ(nod->GetRefCount(), 0);
            delete nod;
        }
        // The engine 11 factory does not make them.
        EXPECT_EQ(m_Host->Engine().CreateByClassId(id, nullptr, 0), nullptr);
    }
    // Every nod created above was deleted, so the live count is back to the baseline.
    EXPECT_EQ(CMwNod::GetLiveNodCount(), live);
    // The three abstract ids: neither path may create a nod.
    for (u32 id : {0x01052000u, 0x01031000u, 0x01038000u}) {
        // Starting from a non-null value shows that the out parameter is cleared to null on
        // failure, not just left untouched.
        CMwNod* out = reinterpret_cast<CMwNod*>(1);
        EXPECT_EQ(engine.CreateByClassId(id, &out, 0), nullptr);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(CMwClassRegistry::CreateNodById(id), nullptr);
    }
    // The System commands: the core engine returns null, and only the host engine creates them.
    for (u32 id : ScriptSystemCmdClassIds()) {
        SCOPED_TRACE(testing::Message() << std::hex << id);
        EXPECT_EQ(engine.CreateByClassId(id, nullptr, 0), nullptr);
        CMwNod* out = nullptr;
        CMwNod* nod = m_Host->Engine().CreateByClassId(id, &out, 0);
        ASSERT_NE(nod, nullptr);
        // On success the out parameter receives the same nod that is returned.
        EXPECT_EQ(out, nod);
        EXPECT_EQ(nod->GetClassId(), id);
        EXPECT_EQ(nod->GetRefCount(), 0);
        delete nod;
    }
    // The System command nods are deleted too, so the live count matches the baseline again.
    EXPECT_EQ(CMwNod::GetLiveNodCount(), live);
}

} // namespace
