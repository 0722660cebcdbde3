#pragma once
// Chunks for the download tests: written memory buffers, and text chunks whose owners record the
// order in which they go.
#include "core/base/ClassicBuffer.h"
#include "core/base/ClassicString.h"
#include "net/transfer/NetFileTransferNods.h"

#include <string>
#include <vector>

// Records the order in which owners go.
class CCountingOwner : public CNetChunkOwner {
public:
    CCountingOwner(std::vector<int>* gone, int id) : m_Gone(gone), m_Id(id) {}
    ~CCountingOwner() override { m_Gone->push_back(m_Id); }

private:
    std::vector<int>* m_Gone;
    int m_Id;
};

inline CClassicBufferMemory* Written(const std::string& bytes, u32 position) {
    auto* buffer = new CClassicBufferMemory;
    buffer->Write(bytes.data(), u32(bytes.size()));
    buffer->SetPosition(position);
    return buffer;
}

// A kind-1 chunk of the text, owned by a counting owner.
inline SNetChunk* TextChunk(std::vector<int>* gone, int id) {
    auto* chunk = new SNetChunk;
    chunk->m_Owner = new CCountingOwner(gone, id);
    chunk->m_Data = new CClassicString("text");
    chunk->m_Kind = SNetChunk::s_KindString;
    return chunk;
}
