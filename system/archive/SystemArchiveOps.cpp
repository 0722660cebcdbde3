// The operations that save and load nods through archive files, memory images and streams, and
// the shared loader of file ids.
#include "core/base/ClassicBuffer.h"
#include "core/base/ClassicLog.h"
#include "core/nod/MwCmdBufferCore.h"
#include "system/archive/SystemArchive.h"
#include "system/engine/SystemEngine.h"
#include "system/fid/PlugFileServices.h"
#include "system/fid/SystemFidFactory.h"
#include "system/fid/SystemFidFile.h"
#include "system/fid/SystemFidLinks.h"
#include "system/fid/SystemFids.h"
#include "system/fid/SystemParamSet.h"
#include "system/file/ClassicBufferFile.h"
#include "system/file/FileSystem.h"
#include "system/file/PathHelpers.h"

#include <memory>
#include <new>

namespace {

// Only a file id yields a full path. A null id, or a memory id or any other kind, answers false,
// and callers treat that as a failed load or save.
bool FullNameOf(CSystemFid* fid, CClassicWideString& out) {
    if (!fid || !fid->IsKindOf(CSystemFidFile::s_ClassId))
        return false;
    static_cast<CSystemFidFile*>(fid)->GetFullFileName(out);
    return true;
}

// The engine's factory is used when there is one, and a plain CSystemFidFile otherwise. Either way
// the id is marked as a file reference. The caller holds it until it is attached to a nod or
// handed to the tree.
CSystemFidFile* NewFileFid(CSystemEngine* engine) {
    CSystemFidFile* fid =
        engine && engine->m_FidFactory ? engine->m_FidFactory->NewFileFid() : new CSystemFidFile;
    fid->m_RefFlags = kSystemFidRefFile;
    return fid;
}

// Gives the name a folder: below the folder given (a relative path walks its sub-folders), or
// the local drive's, from its root. False when there is no local drive for the name.
bool PlaceName(CSystemEngine* engine, CSystemFidFile* fid, CClassicWideStringRef name,
               CSystemFids* folder) {
    fid->SetFileName(name);
    if (folder) {
        fid->m_Folder = folder;
        // With a folder given, the name is resolved against that folder and the call always
        // succeeds.
        fid->PlaceFromFolder(0);
        return true;
    }
    // Without a folder, the name must map to a mounted local drive. Without an engine there is
    // none, so the placement fails.
    CSystemFids* drive = engine ? engine->MountLocalDrive(name) : nullptr;
    if (!drive)
        return false;
    fid->m_Folder = drive;
    fid->PlaceFromRoot(0);
    return true;
}

// The binding of a nod to its file id, lifted for a scope and put back at its end.
class CLiftedBinding {
public:
    // The file id is read before the detach. A null nod, or a nod with no file id, lifts nothing,
    // and PutBack then does nothing.
    explicit CLiftedBinding(CMwNod* nod) : m_Fid(nod ? nod->GetFid() : nullptr) {
        if (m_Fid)
            CSystemEngine::DetachNodAndFid(nod, m_Fid);
    }
    CSystemFid* Fid() const { return m_Fid; }
    // Binds the nod (when there is one) to the lifted file id again.
    void PutBack(CMwNod* nod) {
        if (m_Fid && nod)
            CSystemEngine::AttachNodToFid(nod, m_Fid);
        // Nothing restores the binding automatically: PutBack must be called. Clearing m_Fid makes
        // any later call a no-op.
        m_Fid = nullptr;
    }

private:
    CSystemFid* m_Fid;
};

class CArchiveFidLinks final : public CSystemFidLinks {
public:
    // A throwaway archive reads only the header for the given id and stream, so the links never
    // disturb an archive already in use.
    bool ReadFileHeader(CSystemFid* fid, CClassicBuffer* stream) override {
        CSystemArchive archive;
        archive.SetCurrentFid(fid);
        return archive.ReadFileHeader(kSystemArchiveLoadHeaderOnly, stream);
    }
    CMwNod* GetDummyFidLoader() override { return CSystemDummyFidLoader::Get(); }
};

// The single links object handed out by SystemArchiveFidLinks.
constinit CArchiveFidLinks s_ArchiveLinks;
// Created on first use by CSystemDummyFidLoader::Get and cleared by that loader's destructor.
constinit CSystemDummyFidLoader* s_DummyLoader = nullptr;

} // namespace

CSystemFidLinks& SystemArchiveFidLinks() {
    return s_ArchiveLinks;
}

// ---------------------------------------------------------------------------------------------
// Loading

i32 CSystemArchive::LoadFid(CMwNod** out) {
    *out = nullptr;
    if (!m_CurrentFid)
        return 0;
    // An id with a loader, such as an entry of a container, first reuses the nod already bound for
    // the current parameter set. Otherwise the load goes through that loader.
    if (CMwNod* loader = m_CurrentFid->GetLoader()) {
        if (CMwNod* bound = m_CurrentFid->GetNodFor(*CurrentParamSet())) {
            *out = bound;
            return 1;
        }
        return loader->LoadFid(out, m_CurrentFid);
    }
    // Without a loader the id names a file of its own. LoadFromFile repeats the bound-nod check
    // because reload is false.
    return LoadFromFile(out, false);
}

i32 CSystemArchive::LoadFromFile(CMwNod** out, bool reload) {
    *out = nullptr;
    CSystemFid* registered = nullptr;
    // On a reload, the nod bound to the equal id in the tree is detached, so the read below makes
    // a new nod instead of returning the old one.
    if (reload) {
        registered = m_Engine ? m_Engine->FindFidLike(m_CurrentFid) : nullptr;
        if (registered && registered->m_Nod)
            CSystemEngine::DetachNodAndFid(registered->m_Nod, registered);
    } else if (CMwNod* bound = m_CurrentFid->GetNodFor(*CurrentParamSet())) {
        *out = bound;
        return 1;
    }
    CClassicWideString name;
    if (!FullNameOf(m_CurrentFid, name))
        return 0;

    // For a non-zun file, plug services create the nod and read it from the path. m_ParamLoad
    // brackets the read: Complete runs only when Prepare took an id.
    if (!HasZunExtension(name)) {
        // A file of another format: the file-backed nod reads itself.
        CMwNod* nod = PlugFileServices().CreateNodFromFid(m_CurrentFid);
        if (!nod)
            return 0;
        CSystemFid* taken = m_ParamLoad.Prepare(m_CurrentFid, nod);
        if (!PlugFileServices().LoadFromPath(nod, name)) {
            // A nod that failed to load is deleted only when nothing holds a reference to it.
            if (nod->GetRefCount() == 0)
                delete nod;
            return 0;
        }
        if (taken)
            m_ParamLoad.Complete(taken, nod);
        KeepForLoadInProgress(nod);
        *out = nod;
        return 1;
    }

    CClassicBufferFile file;
    // The file is opened for reading only and closed before the result is checked, so a failed
    // load never leaves it open.
    if (!file.Open(name, false, false, false, false))
        return 0;
    CMwNod* nod = nullptr;
    const bool loaded = Load(&file, &nod);
    file.Close();
    if (!loaded)
        return 0;
    // When the reload found a different registered id, the new nod moves from the current id to
    // that one, with the registered id's own parameter set.
    if (reload && registered && registered != m_CurrentFid) {
        CSystemEngine::DetachNodAndFid(nod, m_CurrentFid);
        CSystemEngine::AttachNodToFidWithParamSet(nod, registered, registered->m_ParamSet);
    }
    *out = nod;
    return 1;
}

i32 CSystemArchive::LoadNodFromFile(CClassicWideStringRef name, CMwNod** out, CSystemFids* folder,
                                    u32 mode, bool findInTree) {
    *out = nullptr;
    std::unique_ptr<CSystemFidFile> probe(NewFileFid(m_Engine));
    CSystemFid* current = probe.get();
    CSystemFid* made = nullptr;
    // In tree mode the probe is placed and looked up. Found, the tree's id is used; missing, a
    // heap copy of the probe is made so the probe itself can be freed on return.
    if (findInTree) {
        if (!PlaceName(m_Engine, probe.get(), name, folder))
            return 0;
        CSystemFid* found = m_Engine ? m_Engine->FindFidLike(probe.get())
                                     : CSystemEngine::FindEqualLeaf(probe.get());
        // An id marked as a local resource is loaded through the resource table, using its index
        // offset by kSystemResourceIdBase.
        if (found && (found->m_RefFlags & kSystemFidRefResourceLocal)) {
            auto* file = static_cast<CSystemFidFile*>(found);
            return LoadResource(kSystemResourceIdBase | file->m_ResourceIndex, out);
        }
        if (found) {
            current = found;
        } else {
            made = NewFileFid(m_Engine);
            made->CopyFidFrom(probe.get());
            current = made;
        }
    } else {
        // Outside the tree the probe carries only the name and has no folder.
        probe->SetFileName(name);
    }
    m_CurrentFid = current;
    m_LoadMode = mode;
    // Only the reload bit of mode decides whether an existing binding is replaced.
    const i32 result = LoadFromFile(out, mode & kSystemArchiveLoadReload);
    // A file id made here and left without a nod (a failed load) belongs to nothing.
    if (made && !made->m_Nod && !(made->m_Folder && made->m_Folder->HasLeaf(made))) {
        m_CurrentFid = nullptr;
        delete made;
    }
    // The probe is freed by its unique_ptr on return. Both the nod's binding and m_CurrentFid are
    // cleared first, so neither points at the freed id.
    if (current == probe.get()) {
        // The file id of a load outside the tree goes with the load: the nod keeps no file id.
        if (*out)
            CSystemEngine::DetachNodAndFid(*out, probe.get());
        m_CurrentFid = nullptr;
    }
    // A nonzero result without a nod still reports failure.
    return *out ? result : 0;
}

i32 CSystemArchive::LoadFromStream(CClassicBuffer* stream, CMwNod** out) {
    *out = nullptr;
    // Once these checks pass, the stream is closed on every path, including when an already bound
    // nod is returned.
    if (!m_CurrentFid || !stream)
        return 0;
    if (CMwNod* bound = m_CurrentFid->GetNodFor(*CurrentParamSet())) {
        *out = bound;
        stream->Close();
        return 1;
    }
    // Only a seekable stream that has moved is rewound. Others are read from wherever they stand.
    if (stream->CanSeek() && stream->GetPosition() != 0)
        stream->SetPosition(0);
    const bool loaded = Load(stream, out);
    stream->Close();
    return loaded ? 1 : 0;
}

i32 CSystemArchive::LoadFromMemoryFid(CMwNod** out) {
    // m_CurrentFid must already be a memory id: the cast is not checked here.
    auto* fid = static_cast<CSystemFidMemory*>(m_CurrentFid);
    if (!fid->m_Buffer)
        return 0;
    fid->m_Buffer->Rewind();
    return LoadFromStream(fid->m_Buffer, out);
}

i32 CSystemArchive::LoadFromMemory(CClassicBufferMemory* buffer, CMwNod** out) {
    *out = nullptr;
    if (!m_Engine || !m_Engine->m_MemoryFids || !buffer)
        return 0;
    // The probe is keyed by the buffer inside the engine's memory folder. Loading the same buffer
    // twice therefore finds the same id, and with it any nod already bound.
    std::unique_ptr<CSystemFidMemory> probe(m_Engine->m_FidFactory->NewMemoryFid());
    probe->m_Buffer = buffer;
    probe->m_Folder = m_Engine->m_MemoryFids;
    CSystemFid* found = CSystemEngine::FindEqualLeaf(probe.get());
    CSystemFidMemory* made = nullptr;
    if (found && found->IsKindOf(CSystemFidMemory::s_ClassId)) {
        m_CurrentFid = found;
    } else {
        made = m_Engine->m_FidFactory->NewMemoryFid();
        made->CopyFidFrom(probe.get());
        made->m_Folder = m_Engine->m_MemoryFids;
        m_CurrentFid = made;
    }
    const i32 result = LoadFromMemoryFid(out);
    // A made id that got no nod is taken out of the memory folder and deleted, so a failed load
    // leaves no entry behind.
    if (made && !made->m_Nod) {
        m_Engine->m_MemoryFids->RemoveLeaf(made);
        m_CurrentFid = nullptr;
        delete made;
    }
    // Load mode 3 makes no nod: its result is the raw body.
    return *out || m_LoadMode == kSystemArchiveLoadRawBody ? result : 0;
}

i32 CSystemArchive::LoadResource(u32 resourceId, CMwNod** out) {
    *out = nullptr;
    // A resource already loaded returns its nod directly. Otherwise the load is always a full
    // load, whatever mode was set before.
    CSystemFid* fid = m_Engine ? m_Engine->GetResourceFid(resourceId) : nullptr;
    if (!fid)
        return 0;
    if (fid->m_Nod) {
        *out = fid->m_Nod;
        return 1;
    }
    m_CurrentFid = fid;
    m_LoadMode = kSystemArchiveLoadFull;
    return LoadFromFile(out, false);
}

bool CSystemArchive::ReadFileHeader(u32 mode, CClassicBuffer* stream) {
    if (!m_CurrentFid)
        return false;
    // Reset first, so any failure below leaves the content class unknown.
    m_CurrentFid->m_ContentClassId = CSystemFid::s_UnknownClassId;
    m_LoadMode = mode;
    CClassicBufferFile file;
    // An entry of a zip is read through the zip, and closed by it whatever the read answers.
    struct SZipEntry {
        // Declared before lent, so it is destroyed after the archive's buffer is restored. The zip
        // entry therefore closes only once the archive no longer reads it.
        CMwNod* m_Zip = nullptr;
        CClassicBuffer* m_Stream = nullptr;
        ~SZipEntry() {
            if (m_Stream)
                PlugFileServices().CloseZipEntry(m_Zip, m_Stream);
        }
    } entry;
    if (!stream) {
        // A memory id reads its own buffer from the start. It has no buffer to fall back on when
        // none is set.
        if (m_CurrentFid->IsKindOf(CSystemFidMemory::s_ClassId)) {
            stream = static_cast<CSystemFidMemory*>(m_CurrentFid)->m_Buffer;
            if (!stream)
                return false;
            stream->SetPosition(0);
        } else {
            CClassicWideString name;
            if (!FullNameOf(m_CurrentFid, name))
                return false;
            if (!HasZunExtension(name)) {
                // For a non-zun file, plug services give the content class from the id alone,
                // without reading anything.
                m_CurrentFid->m_ContentClassId = PlugFileServices().ClassIdFromFid(m_CurrentFid);
                return true;
            }
            if (CMwNod* loader = m_CurrentFid->GetLoader()) {
                // Entries of a container are read by their loader only: a zip opens them.
                entry.m_Zip = loader;
                entry.m_Stream = PlugFileServices().OpenZipEntry(loader, m_CurrentFid);
                if (!entry.m_Stream)
                    return false;
                stream = entry.m_Stream;
            } else {
                if (!file.Open(name, false, false, false, false))
                    return false;
                stream = &file;
            }
        }
    }
    // Only the header and the table are read, in place.
    struct SLent {
        // Swaps the archive's buffer for the stream and restores the previous one on every exit,
        // including returns from inside the try.
        CClassicArchive& m_Archive;
        CClassicBuffer* m_Old;
        ~SLent() {
            m_Archive.DetachBuffer(false);
            m_Archive.SetBuffer(m_Old);
        }
    } lent{*this, DetachBuffer(false)};
    SetBuffer(stream);
    // Cleared before reading. After a buffer or allocation exception, the answer is whatever
    // ReadHeader had set it to by then.
    m_HeaderVersionRead = false;
    try {
        if (!ReadHeader())
            return false;
        // Every mode other than header-only also reads the reference table.
        if (mode != kSystemArchiveLoadHeaderOnly)
            return ReadRefs();
        return true;
    } catch (const CClassicBufferException&) {
    } catch (const std::bad_alloc&) {
    }
    return m_HeaderVersionRead;
}

// ---------------------------------------------------------------------------------------------
// Saving

void CSystemArchive::TakeFormatFromFid() {
    // The format id wins over the current id. Flags already set are never overridden: a text,
    // compressed id with zero flags gives kSystemArchiveSaveText | kSystemArchiveSaveCompressed.
    CSystemFid* fid = m_FormatFid ? m_FormatFid : m_CurrentFid;
    if (m_SaveFlags == 0 && fid)
        SetSaveFlags((fid->IsText() ? kSystemArchiveSaveText : 0) |
                     (fid->IsCompressed() ? kSystemArchiveSaveCompressed : 0));
}

i32 CSystemArchive::SaveNodToFile(CClassicWideStringRef name, CMwNod* nod, CSystemFids* folder,
                                  u32 saveFlags, u32 mode, bool checkChanges, bool registerFid) {
    if (!nod)
        return 0;
    SetSaveFlags(saveFlags);
    std::unique_ptr<CSystemFidFile> temporary;
    // A save for a file id of its own leaves the nod bound to the file id it had.
    CLiftedBinding lifted(registerFid ? nullptr : nod);
    if (registerFid) {
        std::unique_ptr<CSystemFidFile> fresh(NewFileFid(m_Engine));
        // A failed placement returns with nothing changed, and the unique_ptr frees the fresh id.
        if (!PlaceName(m_Engine, fresh.get(), name, folder))
            return 0;
        m_LoadMode = mode;
        if (CSystemFid* old = nod->GetFid()) {
            CClassicWideString oldName, newName;
            FullNameOf(old, oldName);
            fresh->GetFullFileName(newName);
            // The nod moves to the fresh id when the names differ ignoring case, or when
            // PathsNameOneEntry rejects the pair. Otherwise the old id is kept and fresh is freed
            // at scope end.
            if (oldName.CompareNoCase(newName) != 0 || !PathsNameOneEntry(oldName, newName)) {
                CSystemEngine::DetachNodAndFid(nod, old);
                ClassicLogFormatLine("Saving %s to %s", oldName.GetNarrow().GetText(),
                                     newName.GetNarrow().GetText());
                // An entry of the resource table stays: the table would name a freed file id.
                if (!m_Engine || m_Engine->GetResourceFidOf(old) != old)
                    CSystemEngine::DeleteFid(old);
                m_CurrentFid = fresh.release();
                CSystemEngine::AttachNodToFidWithParamSet(nod, m_CurrentFid,
                                                          CSystemParamSet::s_Default);
            } else {
                m_CurrentFid = old;
            }
        } else if (CSystemFid* same = CSystemEngine::FindEqualLeaf(fresh.get())) {
            m_CurrentFid = same;
        } else {
            m_CurrentFid = fresh.release();
            CSystemEngine::AttachNodToFidWithParamSet(nod, m_CurrentFid,
                                                      CSystemParamSet::s_Default);
        }
    } else {
        // The temporary id carries only the name and has no folder.
        temporary.reset(NewFileFid(m_Engine));
        temporary->SetFileName(name);
        m_CurrentFid = temporary.get();
    }
    const i32 result = checkChanges ? SaveToFileIfChanged(nod) : SaveToFile(nod);
    // The nod is detached from the temporary id before the unique_ptr frees it, then returned to
    // the binding it had before the save.
    if (temporary) {
        if (nod->GetFid() == temporary.get())
            CSystemEngine::DetachNodAndFid(nod, temporary.get());
        m_CurrentFid = nullptr;
        lifted.PutBack(nod);
    }
    return result;
}

i32 CSystemArchive::SaveToFile(CMwNod* nod) {
    TakeFormatFromFid();
    CClassicWideString name;
    // The name comes from the master id, so an id that is not itself a file can still be saved
    // through the file behind it.
    if (!FullNameOf(m_CurrentFid->GetMasterFid(), name))
        return 0;
    if (!HasZunExtension(name)) {
        // A non-zun name is accepted only for plug-file nods, which write themselves. The nod is
        // bound only after a successful write.
        if (!nod->IsKindOf(kSystemArchivePlugFileClassId)) {
            ClassicLogFormatLine("Error, zun without good ext : %s", name.GetNarrow().GetText());
            return 0;
        }
        if (!PlugFileServices().SaveToPath(nod, name))
            return 0;
        CSystemEngine::AttachNodToFidWithParamSet(nod, m_CurrentFid, CSystemParamSet::s_Default);
        return 1;
    }
    // Bound before Save, so the image is written with the nod on its target id. Any failure to
    // build or write the image undoes the binding.
    CSystemEngine::AttachNodToFidWithParamSet(nod, m_CurrentFid, CSystemParamSet::s_Default);
    // The whole image first: a reference table that fails leaves the file as it was.
    CClassicPooledBuffer image;
    if (!Save(nod, image.Get()) || !WriteFileImage(name, *image.Get())) {
        CSystemEngine::DetachNodAndFid(nod, m_CurrentFid);
        return 0;
    }
    return 1;
}

bool CSystemArchive::WriteFileImage(CClassicWideStringRef name, const CClassicBufferMemory& image) {
    CClassicBufferFile file;
    // A negative m_NewFileMode keeps the file's default creation mode.
    if (m_NewFileMode >= 0)
        file.SetNewFileMode(u32(m_NewFileMode));
    bool saved = file.Open(name, true, true, true, false) != 0;
    const u32 size = image.GetSize();
    // An empty image opens and closes the file without a write call. Close runs even after a
    // failed write, and its answer counts too.
    saved = saved && (size == 0 || file.Write(image.GetData(), size) == size);
    saved = file.Close() && saved;
    if (!saved)
        return false;
    // The refresh bits are set only after a successful write, so Refresh runs only for a file that
    // was actually rewritten.
    m_CurrentFid->m_Flags |= kSystemFidRefreshBits;
    m_CurrentFid->Refresh(nullptr);
    return true;
}

i32 CSystemArchive::SaveToFileIfChanged(CMwNod* nod) {
    TakeFormatFromFid();
    CClassicWideString name;
    if (!FullNameOf(m_CurrentFid->GetMasterFid(), name))
        return 0;
    if (!HasZunExtension(name)) {
        if (!nod->IsKindOf(kSystemArchivePlugFileClassId)) {
            ClassicLogFormatLine("Error, zun without good ext : %s", name.GetNarrow().GetText());
            return 0;
        }
        // The plug path also refuses ids that are not writable, before anything is saved.
        if (!m_CurrentFid->IsWritable() || !PlugFileServices().SaveToPath(nod, name))
            return 0;
        CSystemEngine::AttachNodToFidWithParamSet(nod, m_CurrentFid, CSystemParamSet::s_Default);
        return 1;
    }

    // The image the file would get, references made relative to the file's folder.
    CClassicPooledBuffer image;
    {
        // The nod is detached so the memory archive can bind it to its own memory id. That id is
        // released right after, and the nod is rebound to m_CurrentFid below.
        CSystemEngine::DetachNodFromFid(nod);
        CSystemArchive memory;
        // References are made relative to the target file's folder, and the format is taken from
        // the target id, so the image matches what SaveToFile would write.
        memory.SetRefFolder(m_CurrentFid->m_Folder);
        memory.m_FormatFid = m_CurrentFid;
        const i32 saved = memory.SaveToMemory(image.Get(), nod, m_SaveFlags);
        if (m_Engine)
            m_Engine->ReleaseMemoryFid(image.Get());
        if (!saved)
            return 0;
    }
    CSystemEngine::AttachNodToFid(nod, m_CurrentFid);
    u32 isAFile = 0;
    const u32 readOnly = IsFileReadOnly(name, &isAFile);
    // An existing file whose bytes equal the image counts as saved, and nothing is written.
    if (isAFile && FileEquals(name, *image.Get())) {
        ClassicLogFormatLine("no change detected to %s", name.GetNarrow().GetText());
        return 1;
    }
    // A read-only existing file fails only when its content differs. A missing file is simply
    // created.
    if (isAFile && readOnly)
        return 0;
    CSystemEngine::AttachNodToFidWithParamSet(nod, m_CurrentFid, CSystemParamSet::s_Default);
    if (!WriteFileImage(name, *image.Get())) {
        CSystemEngine::DetachNodAndFid(nod, m_CurrentFid);
        return 0;
    }
    return 1;
}

bool CSystemArchive::FileEquals(CClassicWideStringRef path, CClassicBufferMemory& image) {
    CClassicBufferFile file;
    // A file that cannot be opened never equals the image.
    if (!file.Open(path, false, false, false, false))
        return false;
    const bool equal = file.EqualsMemory(image);
    file.Close();
    return equal;
}

i32 CSystemArchive::SaveToMemory(CClassicBufferMemory* buffer, CMwNod* nod, u32 saveFlags) {
    // The flags are set even when the checks below fail.
    SetSaveFlags(saveFlags);
    if (!m_Engine || !m_Engine->m_MemoryFids || !buffer || !nod)
        return 0;
    CSystemFidMemory* fid = m_Engine->m_FidFactory->NewMemoryFid();
    fid->m_Buffer = buffer;
    fid->m_Folder = m_Engine->m_MemoryFids;
    // A buffer already known to the memory folder is refused. The new id drops its folder link
    // before it is deleted.
    if (CSystemEngine::FindEqualLeaf(fid)) {
        fid->m_Folder = nullptr;
        delete fid;
        return 0;
    }
    if (m_FormatFid)
        fid->SetFormat(m_FormatFid->IsText(), m_FormatFid->IsCompressed());
    // The nod leaves whatever id it had and is bound to the new memory id. On failure it is
    // detached from that id again.
    CSystemEngine::DetachNodFromFid(nod);
    CSystemEngine::AttachNodToFidWithParamSet(nod, fid, CSystemParamSet::s_Default);
    m_CurrentFid = fid;
    TakeFormatFromFid();
    buffer->Clear();
    if (!Save(nod, buffer)) {
        CSystemEngine::DetachNodAndFid(nod, fid);
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Memory images, copies and comparisons

i32 SaveNodToMemoryBuffer(CClassicBufferMemory* buffer, CMwNod* nod, u32 saveFlags) {
    CSystemArchive archive;
    // The lifted binding is restored after the save, so the nod keeps its file id. The memory id
    // made for the buffer is released.
    archive.m_MemoryCopy = true;
    CLiftedBinding lifted(nod);
    const i32 result = archive.SaveToMemory(buffer, nod, saveFlags);
    if (CSystemEngine* engine = archive.GetEngine())
        engine->ReleaseMemoryFid(buffer);
    lifted.PutBack(nod);
    return result;
}

namespace {

// LoadNodFromMemoryBuffer, for an image of any origin or for one this engine made.
i32 LoadMemoryImage(CClassicBufferMemory* buffer, CMwNod** nod, bool engineImage) {
    // With a null *nod nothing is lifted. On success the lifted id moves to the loaded nod, and on
    // failure *nod becomes null.
    CLiftedBinding lifted(*nod);
    CSystemArchive archive;
    archive.SetLoadMode(kSystemArchiveLoadFull);
    archive.SetEngineImage(engineImage);
    CMwNod* loaded = nullptr;
    archive.LoadFromMemory(buffer, &loaded);
    if (CSystemEngine* engine = archive.GetEngine())
        engine->ReleaseMemoryFid(buffer);
    // A load that failed leaves the file id with the nod it had.
    lifted.PutBack(loaded ? loaded : *nod);
    *nod = loaded;
    return loaded ? 1 : 0;
}

} // namespace

i32 LoadNodFromMemoryBuffer(CClassicBufferMemory* buffer, CMwNod** nod) {
    // Images of any origin load with engineImage false.
    return LoadMemoryImage(buffer, nod, false);
}

i32 DuplicateNod(CMwNod** nod, bool keepFid) {
    // Accepts any image size.
    return DuplicateNod(nod, keepFid, [](u64) { return true; });
}

i32 DuplicateNod(CMwNod** nod, bool keepFid, const std::function<bool(u64 bytes)>& accept) {
    CClassicPooledBuffer buffer;
    // Polls the command buffer before and after the save, around the copy's serialisation.
    CMwCmdBufferCore::Poll(1);
    const i32 saved = SaveNodToMemoryBuffer(buffer.Get(), *nod, kSystemArchiveSaveRelease);
    CMwCmdBufferCore::Poll(1);
    // The image of a failed save is partial: it is not read.
    if (!saved || !accept(buffer->GetSize())) {
        *nod = nullptr;
        return 0;
    }
    // The copy's references are those of the original, wherever they lie.
    if (keepFid)
        return LoadMemoryImage(buffer.Get(), nod, true);
    CMwNod* copy = nullptr;
    LoadMemoryImage(buffer.Get(), &copy, true);
    *nod = copy;
    return copy ? 1 : 0;
}

i32 CompareNods(CMwNod* a, CMwNod* b, u32* equal) {
    CClassicPooledBuffer first, second;
    // Both nods are serialised with flags 0. If the first save fails, the second is never
    // attempted and the result counts as unequal.
    const bool saved = SaveNodToMemoryBuffer(first.Get(), a, 0) == 1 &&
                       SaveNodToMemoryBuffer(second.Get(), b, 0) == 1;
    *equal = saved && first->IsSameData(*second.Get()) ? 1 : 0;
    // The return value is always 0. The comparison is reported only through *equal.
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The shared loader

MW_DEFINE_CLASS(CSystemDummyFidLoader, MwFactory<CSystemDummyFidLoader>, MW_NO_MEMBERS,
                MW_NO_CHUNKS);

CSystemDummyFidLoader::~CSystemDummyFidLoader() {
    // Only the cached instance clears the static, so deleting another instance leaves Get's cache
    // intact.
    if (s_DummyLoader == this)
        s_DummyLoader = nullptr;
}

CSystemDummyFidLoader* CSystemDummyFidLoader::Get() {
    // Created on first call and reused afterwards.
    if (!s_DummyLoader)
        s_DummyLoader = new CSystemDummyFidLoader;
    return s_DummyLoader;
}

i32 CSystemDummyFidLoader::LoadFid(CMwNod** nod, CSystemFid* fid) {
    if (!fid)
        return 0;
    CSystemFid* master = fid->GetMasterFid();
    // A plug-file nod already bound to this id is reloaded in place, provided the master is a file
    // id. Otherwise a fresh full load runs from the master.
    if (*nod && (*nod)->GetFid() == fid && (*nod)->IsKindOf(kSystemArchivePlugFileClassId) &&
        master->IsKindOf(CSystemFidFile::s_ClassId)) {
        if (CMwNod* loader = master->GetLoader()) {
            CMwNod* same = *nod;
            // Succeeds only when the master's loader returns the very same nod.
            return loader->LoadFid(&same, master) && same == *nod;
        }
        CClassicWideString name;
        static_cast<CSystemFidFile*>(master)->GetFullFileName(name);
        return PlugFileServices().LoadFromPath(*nod, name) ? 1 : 0;
    }
    CSystemArchive archive;
    archive.SetCurrentFid(master);
    archive.SetLoadMode(kSystemArchiveLoadFull);
    // Reads from the master id in full mode. The nod already bound to it is returned when there is
    // one.
    return archive.LoadFromFile(nod, false);
}
