/*
 * Runs the whole launcher. RunLauncher registers every dialog template and installs the idle,
 * translation, config-archive and plug-output hooks. It then calls InitInstance and ExitInstance
 * on theApp and puts each hook back in reverse order. InitInstance takes the single-instance lock,
 * opens the display modes, starts the engines, reads the installed version and the catalogues, and
 * makes sure a GPU performance record exists, running the game's bench when it is missing. It then
 * loads the configuration, runs the main dialog and, on OK, saves and starts the game before
 * shutting the engines down. The configuration lives in "Default.SystemConfig.Zun" in the install
 * folder; a file that failed to load is moved aside before any save writes over it. The file also
 * holds the UTF-8, translation and path helpers that the dialogs use.
 */
#include "launcher/LauncherApp.h"

#include "core/base/ClassicLog.h"
#include "core/base/ClassicTranslator.h"
#include "core/nod/MwClassInfo.h"
#include "core/nod/MwCmdBufferCore.h"
#include "core/nod/MwCoreClasses.h"
#include "core/nod/MwEngine.h"
#include "core/nod/MwId.h"
#include "launcher/AdvancedDlg.h"
#include "launcher/BenchDlg.h"
#include "launcher/ConfigDlg.h"
#include "launcher/HelpDlg.h"
#include "launcher/LauncherText.h"
#include "launcher/MainDlg.h"
#include "launcher/import/CustomDataDlg.h"
#include "net/engine/NetClasses.h"
#include "net/engine/NetEngine.h"
#include "platform/Crt.h"
#include "platform/DisplayModes.h"
#include "platform/HostPath.h"
#include "platform/Process.h"
#include "platform/SingleInstance.h"
#include "platform/gpu/HlslCompiler.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/MessageBox.h"
#include "plug/PlugClasses.h"
#include "plug/PlugStart.h"
#include "script/ScriptClasses.h"
#include "system/SystemClasses.h"
#include "system/config/GpuPerf.h"
#include "system/config/SystemConfig.h"
#include "system/config/SystemConfigFile.h"
#include "system/fid/PlugFileServices.h"
#include "system/file/FileSystem.h"
#include "system/file/PathHelpers.h"
#include "system/file/Registry.h"

#include <string_view>

// The one application object; the dialogs read its configuration and install folder.
constinit CLauncherApp theApp;

namespace {

std::u16string_view View(CClassicWideStringRef text) {
    return std::u16string_view(text.m_Text, text.m_Length);
}

// A message box with a wide text and caption.
int Box(const ui::Dialog* owner, CClassicWideStringRef text, CClassicWideStringRef caption,
        u32 type) {
    return ui::MessageBox(owner, LauncherUtf8(text), LauncherUtf8(caption), type);
}

// Runs first in every pass of the dialogs' loops: the engine core's computer clock follows the
// time, and children let go while running are reaped once they end.
void LauncherIdle() {
    // The clock's millisecond value is overwritten with the elapsed time on every pass.
    if (CMwCmdBufferCore* core = CMwCmdBufferCore::GetSingleton())
        *core->m_ComputerClock.GetMsPtr() = core->m_ComputerClock.GetElapsedMs();
    platform::ReapDetachedProcesses();
}

// The dialog layer's own texts (box buttons, refusals) through the current catalogue.
std::string TranslateLayerText(std::string_view text) {
    // The layer's host text becomes a wide key, because the catalogue is looked up with wide keys.
    const std::u16string key = platform::HostTextToWide(text);
    return LauncherTranslate(key.c_str());
}

} // namespace

std::string LauncherTranslate(const char16_t* key) {
    return LauncherUtf8(CClassicWideStringRef(g_ClassicTranslator.Translate(key)));
}

std::string LauncherUtf8(CClassicWideStringRef text) {
    CClassicString utf8;
    CClassicWideString(text).ToUtf8(utf8, false);
    // The result is copied out by length, not up to a terminating zero.
    return std::string(utf8.GetText(), utf8.GetLength());
}

CClassicWideString LauncherPathForPlayer(CClassicWideStringRef enginePath) {
    std::string host;
    // When the path has no host form, the engine path is shown as it is.
    if (!platform::ToHostPath(View(enginePath), host))
        return CClassicWideString(enginePath);
    return CClassicWideString(platform::HostTextToWide(host).c_str());
}

// Installed by RunLauncher as the plug message output, so the plug layer's messages are dropped
// while the launcher runs.
void NoOp(i32, const char*) {}

CClassicWideString CLauncherApp::ConfigPath() const {
    CClassicWideString path;
    // Example: with m_InstallFolder "C:\Game\" the path is "C:\Game\Default.SystemConfig.Zun".
    path.FormatNarrow2("%1%2.SystemConfig.Zun", m_InstallFolder, u"Default");
    return path;
}

// Every path returns false, and RunLauncher ignores the result.
bool CLauncherApp::InitInstance(const SLauncherOptions& options) {
    // 1. One launcher per user.
    m_Mutex = new platform::SingleInstance;
    // The lock object is created before the check so that ExitInstance deletes it even on refusal;
    // it stays held until then.
    if (m_Mutex->Acquire(kLauncherMutexName) == platform::SingleInstance::State::HeldElsewhere) {
        // No window: the shell that started it learns why it ends.
        platform::WriteErrorLine("Another launcher is running.");
        return false;
    }
    // 3. The title.
    m_Title = CClassicWideString(u"Brisalde");
    // 4. The adapter object.
    m_Direct3D = new platform::DisplayModes;
    // Nothing else starts without the display modes; the pointer is cleared so that ExitInstance's
    // delete does nothing.
    if (!m_Direct3D->Open()) {
        delete m_Direct3D;
        m_Direct3D = nullptr;
        Box(nullptr, g_ClassicTranslator.Translate(u"Could not find DirectX9"), m_Title, ui::MB_OK);
        return false;
    }
    // 5, 6. The engines.
    StartEngines(options);
    CSystemEngine* engine = GetSystemEngine();
    // 7. Mounts the data drives.
    engine->GetDataFolder();
    // 8. The installed version.
    SetRegistryRootKey(kLauncherRegistryKey);
    CClassicString version;
    ReadRegistryString("Version", version, "");
    m_Title = LauncherTitle(version);
    // 9. The catalogues.
    engine->ListTranslations(m_LanguageCodes, true);
    // Adding "en" guarantees that the list is never empty after this step.
    if (m_LanguageCodes.m_Count == 0) {
        Box(nullptr, u"Can't find language translation datas !", m_Title, ui::MB_OK);
        m_LanguageCodes.Add(CClassicString("en"));
    }
    // 10. The adapter's performance record, or a quick bench by the game to make it.
    if (!ReadGpuPerfTable(CClassicWideStringRef())) {
        Box(nullptr,
            g_ClassicTranslator.Translate(
                u"Your video card performance has not been found.\r\nA quick bench will be run."),
            m_Title, ui::MB_OK);
        g_ClassicLogLine.Assign("");
        g_ClassicLogLine.Append("[Launcher] GpuPerf not found => run the bench");
        g_ClassicLogLine.Append("\r\n");
        ClassicLogWriteLineToFiles();
        // This runs before m_InstallFolder is set, so LaunchGame takes the game from the current
        // folder. It blocks until the bench process ends, and the record is then read a second
        // time.
        LaunchGame("/bench", true, nullptr);
        if (!ReadGpuPerfTable(CClassicWideStringRef()))
            Box(nullptr,
                g_ClassicTranslator.Translate(u"Could not retrieve your graphic device "
                                              u"performance.\r\nAutomatic graphic quality may be "
                                              u"inadequate."),
                m_Title, ui::MB_OK);
    }
    // 11. The install folder.
    CClassicWideString program;
    GetProgramPath(program);
    GetFolderOfPath(program, m_InstallFolder);
    NormalizeFilePath(m_InstallFolder, true);
    // 12 to 14. The configuration and its language.
    LoadSystemConfig();
    engine->LoadConfigTranslation(m_Config);
    m_Title.Append(u" ");
    // The language code is appended to the title, so a title "T" becomes "T en" for English.
    m_Title.AppendNarrow(m_Config->m_LanguageCode);
    ui::SetApplicationTitle(LauncherUtf8(m_Title));
    // 15, 16. The main dialog; Play starts the game.
    {
        CMainDlg mainDlg;
        // The pointer is cleared before mainDlg leaves this block, so it never points to a
        // destroyed dialog.
        m_pMainWnd = &mainDlg;
        // A caller-supplied MainWindow replaces the modal run. Only IDOK saves and launches; any
        // other result skips both.
        if ((options.MainWindow ? options.MainWindow() : mainDlg.DoModal()) == ui::IDOK) {
            SaveSystemConfig();
            // The launcher ends either way; a game that does not start is told first.
            if (!LaunchGame("", false, nullptr)) {
                CClassicWideString game = m_InstallFolder;
                game.Append(kLauncherGameFile);
                CClassicWideString text;
                text.Format1(g_ClassicTranslator.Translate(u"The game could not be started:\n%1"),
                             LauncherPathForPlayer(game));
                Box(nullptr, text, m_Title, ui::MB_OK);
            }
        }
        // 17.
        ShutdownEngines();
        m_pMainWnd = nullptr;
    }
    return false;
}

void CLauncherApp::StartEngines(const SLauncherOptions& options) {
    CMwIdTable::Create();
    CMwClassRegistry::AddClassList(g_MwCoreClassList);
    CMwClassRegistry::AddClassList(g_SystemClassList);
    CMwClassRegistry::AddClassList(g_PlugClassList);
    CMwClassRegistry::AddClassList(g_NetClassList);
    CMwClassRegistry::AddClassList(g_ScriptClassList);
    CMwClassRegistry::Init();
    CMwEngineManager* manager = new CMwEngineManager;
    manager->AddRef();
    CMwCmdBufferCore::CreateSingleton()->CreateBuffers();

    const auto add = [manager](u32 engineId, auto make) {
        // The engine id's top byte selects the manager's slot: 0x01000000 >> 24 is slot 1. `make`
        // runs only for an empty slot.
        if (manager->GetEngine(engineId >> 24))
            return;
        CMwEngine* engine = make();
        engine->m_EngineId = engineId;
        engine->CreateNodLists();
        manager->AddEngine(engineId, engine);
    };
    add(0x01000000, [] { return new CMwFoundationsEngine; });
    // Capturing options by reference is sound here, because the lambda runs inside `add` while
    // options is alive.
    add(CSystemEngine::s_EngineId, [&options] { return new CSystemEngine(options.SystemHost); });
    // The engine is made only for an empty slot; the HTTP layer starts with its first session.
    NetRegisterEngine();
}

bool CLauncherApp::LaunchGame(CClassicStringRef arguments, bool wait, platform::Process* process) {
    // Before the install folder is known (the first-start bench), the game is the current
    // folder's, as a relative file name would find it.
    CClassicWideString folder = m_InstallFolder;
    if (folder.IsEmpty()) {
        GetCurrentFolder(folder);
        NormalizeFilePath(folder, true);
    }
    CClassicWideString file = folder;
    file.Append(kLauncherGameFile);
    CClassicWideString parameters;
    parameters.AppendNarrow(arguments);

    platform::Process own;
    // The caller's process object is used when one is given; otherwise a local one is started.
    platform::Process& child = process ? *process : own;
    // A nonzero error means the start failed. The game's folder is the working folder.
    if (const int error = child.Start(View(file), View(parameters), View(folder))) {
        g_ClassicLogLine.Format("[Launcher] The game could not be started (error %d)\r\n", error);
        ClassicLogWriteLineToFiles();
        return false;
    }
    if (!wait)
        return true;
    // True only when the wait returns 0.
    return child.Wait() == 0;
}

bool CLauncherApp::LoadSystemConfig() {
    // The configuration held before gives up its reference first, so a reload holds exactly one.
    if (m_Config) {
        m_Config->Release();
        m_Config = nullptr;
    }
    const CClassicWideString path = ConfigPath();
    // Set again below only when the file exists but could not be loaded; MoveConfigAside reads
    // this flag.
    m_ConfigNotLoaded = false;
    if (FileExists(path)) {
        bool loaded = false;
        CSystemConfig* config = ::LoadSystemConfig(path, nullptr, &loaded);
        if (loaded) {
            m_Config = config;
            return true;
        }
        // The loader's defaults; the start-up's own are made below.
        config->Release();
        g_ClassicLogLine.Assign("[Launcher] The configuration could not be loaded from ");
        ClassicLogAppendWideText(g_ClassicLogLine, path);
        g_ClassicLogLine.Append(": the defaults are used\r\n");
        ClassicLogWriteLineToFiles();
        m_ConfigNotLoaded = true;
    }
    // The fresh defaults hold one reference. Their translation is loaded, the warnings are shown
    // with OK only, and they are saved at once. This path also returns false on a first start with
    // no file.
    m_Config = new CSystemConfig;
    m_Config->AddRef();
    if (CSystemEngine* engine = GetSystemEngine())
        engine->LoadConfigTranslation(m_Config);
    ConfirmConfigWarnings(nullptr, true);
    SaveSystemConfig();
    return false;
}

bool CLauncherApp::MoveConfigAside(const CClassicWideString& path) {
    if (!m_ConfigNotLoaded)
        return true;
    if (FileExists(path)) {
        CClassicWideString aside = path;
        aside.Append(u".bad");
        // Example: "…\Default.SystemConfig.Zun" is moved to "…\Default.SystemConfig.Zun.bad".
        const bool moved = MoveFileReplacing(path, aside, false);
        g_ClassicLogLine.Assign("[Launcher] The configuration that could not be loaded ");
        g_ClassicLogLine.Append(moved ? "is kept as " : "cannot be moved to ");
        g_ClassicLogLine.AppendWide(aside);
        g_ClassicLogLine.Append(moved ? "\r\n" : ": it is not written over\r\n");
        ClassicLogWriteLineToFiles();
        // If the move fails the flag stays set, so every later save refuses as well and the
        // unreadable file is never overwritten.
        if (!moved)
            return false;
    }
    // Cleared once the file is moved, or when it no longer exists, so later saves write freely.
    m_ConfigNotLoaded = false;
    return true;
}

void CLauncherApp::SaveSystemConfig() {
    const CClassicWideString path = ConfigPath();
    // Short-circuit order: the bad file is moved aside first, and the read-only flag is cleared
    // only on a file that exists. Any failure skips the save and shows the box.
    const bool writable =
        MoveConfigAside(path) && (!FileExists(path) || ClearReadOnlyAttribute(path));
    if (writable && ::SaveSystemConfig(m_Config, path, nullptr))
        return;
    CClassicWideString text;
    text.Format1(g_ClassicTranslator.Translate(
                     u"Can't write config settings to \n%1\nPlease check that you're running the "
                     u"game where files can be write."),
                 LauncherPathForPlayer(path));
    Box(nullptr, text, g_ClassicTranslator.Translate(u"Error : Can't write config. file"),
        ui::MB_OK);
}

bool CLauncherApp::ConfirmConfigWarnings(const ui::Dialog* owner, bool startup) {
    const CSystemConfigDisplay* display = m_Config->GetActiveDisplay();
    // At start-up the boxes offer only OK. From a dialog, Cancel on the first warning returns
    // false without showing the second.
    const u32 type = startup ? ui::MB_OK : ui::MB_OKCANCEL;
    const CClassicWideStringRef caption = g_ClassicTranslator.Translate(u"Warning");
    if (display->m_VertexProcess != 0 &&
        Box(owner,
            g_ClassicTranslator.Translate(
                u"You chose to force software TnL (vertex processing), in the advanced graphic "
                u"pannel.\nThis option can solve graphic driver or card issues, but it may also "
                u"affect the game performance.\nTherefore, it is recommended to only use it to "
                u"fix graphic glitches (like odd geometry deformation)."),
            caption, type) != ui::IDOK)
        return false;
    // Shown only when fullscreen GDI is on and antialiasing is above 0.
    if (display->m_EnableFullscreenGDI && display->m_Antialiasing > 0 &&
        Box(owner,
            g_ClassicTranslator.Translate(
                u"You chose to enable both antialiasing and the fullscreen GDI support, in the "
                u"advanced graphic pannel.\nThese options aren't compatible: Fullscreen GDI "
                u"support will be disabled."),
            caption, type) != ui::IDOK)
        return false;
    return true;
}

void CLauncherApp::ResetConfigToDefaults(i32 kind) {
    // -1 resets everything and 0 to 4 reset one section each; any other kind changes nothing.
    switch (kind) {
        case -1:
            m_Config->SetDefaults();
            break;
        case 0:
            m_Config->SetDisplayDefaults();
            break;
        case 1:
            m_Config->SetAudioDefaults();
            break;
        case 2:
            m_Config->SetNetworkDefaults();
            break;
        case 3:
            m_Config->SetCarDefaults();
            break;
        case 4:
            m_Config->SetInputsDefaults();
            break;
        default:
            break;
    }
}

void CLauncherApp::ShutdownEngines() {
    // The manager is shut down and released only when the global one is set.
    if (CMwEngineManager* manager = g_MwEngineManager) {
        manager->ShutdownEngines();
        manager->Release();
    }
    CMwIdTable::Destroy();
    CMwCmdBufferCore::DeleteSingleton();
    // A process would end here; the registry's tables are freed so that a next run starts anew.
    CMwClassRegistry::Shutdown();
}

void CLauncherApp::ExitInstance() {
    // Every field is cleared or freed, so a later RunLauncher in the same process starts theApp
    // from empty state.
    delete m_Direct3D;
    m_Direct3D = nullptr;
    if (m_Config) {
        m_Config->Release();
        m_Config = nullptr;
    }
    m_ConfigNotLoaded = false;
    delete m_Mutex;
    m_Mutex = nullptr;
    m_LanguageCodes.FreeItems();
    m_Title = CClassicWideString();
    m_InstallFolder = CClassicWideString();
}

int RunLauncher(const SLauncherOptions& options) {
    // Every template is registered before any dialog can open.
    CheckUnicodeLayer();
    RegisterMainDlgResources();
    RegisterConfigDlgResources();
    RegisterAdvancedDlgResources();
    RegisterHelpDlgResources();
    RegisterCustomDataDlgResources();
    RegisterBenchDlgResources();
    // The previous hooks, file services and compiler are captured here and restored after the run,
    // the last one captured being restored first.
    const ui::IdleHook oldIdle = ui::SetIdleHook(&LauncherIdle);
    const ui::TranslationHook oldTranslation = ui::SetTranslationHook(&TranslateLayerText);
    SetSystemConfigArchiveOps(options.ConfigFileOps);
    CPlugFileServices& oldFileClasses = PlugFileServices();
    platform::HlslCompiler& oldCompiler = platform::GetHlslCompiler();
    PlugStart();
    const PlugMessageOutput oldMessageOutput = SetPlugMessageOutput(&NoOp);
    // InitInstance's result is ignored, and RunLauncher always returns 0.
    theApp.InitInstance(options);
    theApp.ExitInstance();
    SetPlugMessageOutput(oldMessageOutput);
    PlugStop();
    SetPlugFileServices(&oldFileClasses);
    platform::SetHlslCompiler(&oldCompiler);
    SetSystemConfigArchiveOps(nullptr);
    ui::SetTranslationHook(oldTranslation);
    ui::SetIdleHook(oldIdle);
    return 0;
}
