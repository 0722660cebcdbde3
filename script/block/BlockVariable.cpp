/*
 * Implements the variable's value handling: copies routed by type, reads into an expression's
 * destination, the nod link, value objects shared between copies, and the archived head. Assign
 * and AssignValue pick the value's home by m_Type. A word type copies m_Word. A Class variable
 * goes through SetNod, so each copy holds its own dependant link. String, Vec2, Vec3 and Iso4
 * share one SValueObject by raising m_Shares. Stores (SetString, MakeFloats, WriteFloats) first
 * get an object no other variable holds. FreeObject drops one share and deletes the object with
 * the last one.
 */
#include "script/block/BlockVariable.h"

#include "core/base/ClassicArchive.h"
#include "script/base/ScriptArchive.h"

#include <cstring>

#define CBLOCKVARIABLE_CHUNKS(X) X(0x01080000, 3)

MW_DEFINE_CLASS(CBlockVariable, MwFactory<CBlockVariable>, MW_NO_MEMBERS, CBLOCKVARIABLE_CHUNKS);

namespace {

// The four types whose value lives in an SValueObject; AssignValue keeps the object only for
// these.
bool HoldsObject(u32 type) {
    return type == BlockVariable_String || type == BlockVariable_Vec2 ||
           type == BlockVariable_Vec3 || type == BlockVariable_Iso4;
}

} // namespace

// The dependant link is removed first, so the nod's list no longer names this variable, then this
// variable's share of the object is dropped.
CBlockVariable::~CBlockVariable() {
    SetNod(nullptr);
    FreeObject();
}

// Assigning a variable to itself changes nothing.
void CBlockVariable::Assign(const CBlockVariable& other) {
    if (&other == this)
        return;
    m_Name.Assign(other.m_Name);
    AssignValue(other);
}

// Example: with a record of R bytes and a value object of V bytes, the result is R + V + 32; a
// text's bytes are not included.
u64 CBlockVariable::FrameBytes() {
    // Each allocation with the allocator's own words, and the record's entry among the live nods.
    constexpr u64 kAllocation = 16;
    return sizeof(CBlockVariable) + kAllocation + sizeof(SValueObject) + kAllocation;
}

// An unset source sets only assigned, flag and type, and leaves word, nod, object and id as they
// were. Otherwise the parts the new type does not use are let go before the switch: a Class
// variable assigned a Float leaves its nod and frees its object, then takes the word.
void CBlockVariable::AssignValue(const CBlockVariable& other) {
    if (&other == this)
        return;
    m_Assigned = other.m_Assigned;
    m_Flag = other.m_Flag;
    m_Type = other.m_Type;
    if (m_Type == BlockVariable_Unset)
        return;
    m_Id = other.m_Id;
    if (m_Type != BlockVariable_Class)
        SetNod(nullptr);
    if (!HoldsObject(m_Type))
        FreeObject();
    switch (m_Type) {
        case BlockVariable_Class:
            SetNod(other.m_Nod);
            break;
        case BlockVariable_String:
        case BlockVariable_Vec2:
        case BlockVariable_Vec3:
        case BlockVariable_Iso4:
            // Both already hold the same object: the share count stays. Otherwise ours is let go
            // and theirs taken. Example: a Vec3 object with 1 share goes to 2. A source without an
            // object leaves this one without one.
            if (other.m_Object != m_Object) {
                FreeObject();
                m_Object = other.m_Object;
                if (m_Object)
                    ++m_Object->m_Shares;
            }
            break;
        default:
            m_Word = other.m_Word;
            break;
    }
}

// The destination must have the form the type expects. Example: Vec3 copies 3 × 4 = 12 bytes. An
// unset variable writes nothing.
void CBlockVariable::GetValue(void* destination) const {
    switch (m_Type) {
        case BlockVariable_Bool:
        case BlockVariable_Int:
        case BlockVariable_Float:
        case BlockVariable_Enum:
            std::memcpy(destination, &m_Word, sizeof m_Word);
            break;
        case BlockVariable_Class:
            std::memcpy(destination, &m_Nod, sizeof m_Nod);
            break;
        case BlockVariable_String: {
            auto* text = static_cast<CClassicString*>(destination);
            if (m_Object)
                text->Assign(m_Object->m_String);
            else
                text->SetLength(0);
            break;
        }
        case BlockVariable_Vec2:
        case BlockVariable_Vec3:
        case BlockVariable_Iso4: {
            const u32 size = BlockVariableFloatCount(m_Type) * sizeof(f32);
            if (m_Object)
                std::memcpy(destination, m_Object->m_Floats, size);
            else
                std::memset(destination, 0, size);
            break;
        }
        default:
            break;
    }
}

// The same nod returns at once, so its link is not removed and added again. The old link goes
// before the new one is made.
void CBlockVariable::SetNod(CMwNod* nod) {
    if (nod == m_Nod)
        return;
    if (m_Nod)
        m_Nod->RemoveDependant(this);
    m_Nod = nod;
    if (m_Nod)
        m_Nod->AddDependant(this);
}

void CBlockVariable::ClearValue() {
    SetNod(nullptr);
    FreeObject();
    m_Word = 0;
}

void CBlockVariable::OnDependencyDestroyed(CMwNod* nod) {
    // The nod is clearing its list of dependants: only the pointer goes.
    if (nod == m_Nod)
        m_Nod = nullptr;
    Super::OnDependencyDestroyed(nod);
}

void CBlockVariable::OnDependencyReleased(CMwNod* nod) {
    // Forgotten first: leaving the nod's dependants may delete it.
    if (nod == m_Nod)
        m_Nod = nullptr;
    Super::OnDependencyReleased(nod);
}

// A new object starts with 1 share, an empty string and 12 zero floats.
CBlockVariable::SValueObject& CBlockVariable::MakeObject() {
    if (!m_Object)
        m_Object = new SValueObject;
    return *m_Object;
}

// Example: with 3 shares, the old object drops to 2 and the new one has 1. Only the floats are
// copied, so the new object's string starts empty.
CBlockVariable::SValueObject& CBlockVariable::OwnObject() {
    if (m_Object && m_Object->m_Shares > 1) {
        auto* own = new SValueObject;
        std::memcpy(own->m_Floats, m_Object->m_Floats, sizeof own->m_Floats);
        FreeObject();
        m_Object = own;
    }
    return MakeObject();
}

// The pointer is cleared whether or not the object was deleted.
void CBlockVariable::FreeObject() {
    if (m_Object && --m_Object->m_Shares == 0)
        delete m_Object;
    m_Object = nullptr;
}

bool CBlockVariable::SetString(CClassicStringRef text) {
    // The text the variable holds already (a call's copy-back of an unchanged parameter): nothing
    // to copy, however many variables share it.
    if (m_Object && m_Object->m_String.GetLength() == text.m_Length &&
        std::memcmp(m_Object->m_String.GetText(), text.m_Text, text.m_Length) == 0)
        return true;
    // A shared text stays the others': the new one, in an object of its own, is checked before
    // the share is let go (and before an object is made at all).
    if (!m_Object || m_Object->m_Shares > 1) {
        if (!script::TextFits(text.m_Length))
            return false;
        FreeObject();
    }
    SValueObject& object = MakeObject();
    // AssignText gets the object's charge along with its string.
    return script::AssignText(object.m_String, object.m_Charge, text);
}

// The order of name, flag and type is fixed for both directions. On reading, a type beyond
// BlockVariable_Unset is reported through ScriptInvalidData with the owner and chunk.
void CBlockVariable::ArchiveHead(CClassicArchive& archive, CMwNod* owner, u32 chunkId) {
    archive.SerializeStrings(&m_Name, 1);
    archive.SerializeBools(&m_Flag, 1);
    archive.SerializeUInts(&m_Type, 1);
    if (!archive.m_Writing && m_Type > BlockVariable_Unset)
        ScriptInvalidData(owner, chunkId);
}

// Other chunk ids go to the base class; for its own chunk the variable names itself as owner.
void CBlockVariable::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    if (chunkId != s_Chunk) {
        Super::ArchiveChunk(archive, chunkId);
        return;
    }
    ArchiveHead(archive, this, chunkId);
}

// Reading first clears the value, m_Assigned and m_Id, so nothing from before stays. The id is
// archived only for Class and Enum, so other types read back with id 0.
void CBlockVariable::ArchiveRecord(CClassicArchive& archive, CMwNod* owner, u32 chunkId) {
    if (!archive.m_Writing) {
        ClearValue();
        m_Assigned = 0;
        m_Id = 0;
    }
    ArchiveHead(archive, owner, chunkId);
    if (m_Type == BlockVariable_Class || m_Type == BlockVariable_Enum)
        archive.SerializeUIntsHex(&m_Id, 1);
}

// Example: Vec2 with count 2 copies 8 bytes.
void CBlockVariable::ReadFloats(void* out, u32 count) const {
    if (m_Object)
        std::memcpy(out, m_Object->m_Floats, count * sizeof(f32));
    else
        std::memset(out, 0, count * sizeof(f32));
}

// Through OwnObject, so variables sharing the object keep their floats.
void CBlockVariable::WriteFloats(const void* in, u32 count) {
    std::memcpy(OwnObject().m_Floats, in, count * sizeof(f32));
}
