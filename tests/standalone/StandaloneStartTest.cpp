// The standalone program's start (StandaloneProgram, as its application runs it) on
// settings files that a full disk, a crash or a hand left damaged: it must come up as
// on a fresh start (engine, editor, the factory presets), keep the bytes it could not
// use aside under a name that says so, log where, and use what it could read.
#include "standalone/StandaloneProgram.h"

#include "presets/FactoryPresetNames.h"
#include "presets/PresetManager.h"

#include "HangWatchdog.h"
#include "presets/IsolatedEnvironment.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <ctime>

#include <sys/stat.h>

// init_priority 101 is the earliest priority a program may use, so this object is constructed
// before any static object in the binary that has no priority.
zelvo::test::IsolatedEnvironment zelvo::test::isolatedEnvironment __attribute__ ((init_priority (101)));

namespace
{
namespace fs = std::filesystem;

// Installs itself as JUCE's current logger for its lifetime and appends each message plus a
// newline to text, so a test can search what the program logged. The newest instance receives the
// messages, and destroying any instance leaves no logger installed.
class CapturedLog : public juce::Logger
{
public:
    CapturedLog() { juce::Logger::setCurrentLogger (this); }
    ~CapturedLog() override { juce::Logger::setCurrentLogger (nullptr); }
    void logMessage (const juce::String& message) override { text << message << "\n"; }
    juce::String text;
};

// A missing or unreadable path gives an empty string rather than an error.
std::string bytesOf (const fs::path& path)
{
    std::ifstream in (path, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), {} };
}

// The temporary stream truncates the file, creating it if needed, and is closed at the end of the
// statement, so the bytes are on disk when the function returns.
void writeBytes (const fs::path& path, const std::string& bytes)
{
    std::ofstream (path, std::ios::binary | std::ios::trunc) << bytes;
}

/** JUCE's host state container around the text, in JUCE's base 64. */
std::string savedStateOf (const std::string& text)
{
    juce::MemoryBlock block;
    block.append ("VC2!", 4);
    // Counts the text plus the terminating zero byte appended below, stored little-endian; e.g.
    // "<Vantorel/>" (11 characters) stores 12.
    const auto length = juce::ByteOrder::swapIfBigEndian ((juce::uint32) text.size() + 1);
    block.append (&length, 4);
    block.append (text.data(), text.size());
    block.append ("", 1);
    // JUCE's base 64 text puts the byte count before a dot, the same form the hand-written
    // "-1.AAAA" values fake with a wrong count.
    return block.toBase64Encoding().toStdString();
}

// Wraps the VALUE lines in a PROPERTIES root, with the XML declaration first.
std::string settingsDocument (const std::string& values)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n" + values + "</PROPERTIES>\n";
}

// The text goes in unescaped, exactly as the caller wrote it.
std::string value (const std::string& name, const std::string& text)
{
    return "  <VALUE name=\"" + name + "\" val=\"" + text + "\"/>\n";
}

// Writes a four-byte magic, then the count as a little-endian 32-bit integer, then the pairs as
// given. The count is never checked against the pairs, which lets a case claim 2^31 - 1 values
// while holding one.
std::string binaryForm (const char* magic, juce::int32 count, const std::string& pairs)
{
    std::string bytes (magic, 4);
    const auto little = juce::ByteOrder::swapIfBigEndian ((juce::uint32) count);
    bytes.append (reinterpret_cast<const char*> (&little), 4);
    return bytes + pairs;
}

// compressBound gives the largest size the output can take, so the buffer is big enough; it is
// then cut to the size compress2 reports, at compression level 9.
std::string compressed (const std::string& content)
{
    auto bound = compressBound ((uLong) content.size());
    std::string out (bound, '\0');
    compress2 (reinterpret_cast<Bytef*> (out.data()), &bound, reinterpret_cast<const Bytef*> (content.data()), (uLong) content.size(), 9);
    out.resize (bound);
    return out;
}

/** A settings file whose device setup holds the attributes, beside a usable device type. */
std::string deviceSetup (const std::string& attributes)
{
    // The device type is fixed, so each case differs from a plain setup only by the attributes
    // given.
    return settingsDocument ("  <VALUE name=\"audioSetup\"><DEVICESETUP deviceType=\"ALSA\" " + attributes + "/></VALUE>\n");
}

fs::path settingsPath() { return StandaloneSettings::defaultFile().getFullPathName().toStdString(); }

/** Every name in the settings folder that says it was kept aside. */
std::vector<fs::path> keptAsideFiles()
{
    std::vector<fs::path> kept;
    // A missing folder gives no entries instead of an exception.
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator (settingsPath().parent_path(), ignored))
        if (entry.path().filename().string().find (".settings.unreadable-") != std::string::npos)
            kept.push_back (entry.path());
    return kept;
}

// SetUp empties the settings and presets folders so each start begins with no settings and no
// presets. Tests that loop over cases call SetUp again for each case.
class StandaloneStartTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::error_code ignored;
        // Removing with an error code means a folder that does not exist yet is not an error;
        // create_directories then makes the folder so a damaged entry can be placed in it.
        fs::remove_all (settingsPath().parent_path(), ignored);
        fs::create_directories (settingsPath().parent_path());
        fs::remove_all (Service::PresetManager::presetsDirectory.getFullPathName().toStdString(), ignored);
    }

    /** Starts the program as its application does (without showing the window) and
        checks that it came up as on a fresh start. */
    void startAndExpectRunning (StandaloneProgram& program, const std::string& what)
    {
        const zelvo::test::HangWatchdog watchdog ("the standalone program's start on " + what);
        program.start();
        ASSERT_NE (program.getProcessor(), nullptr) << what;
        EXPECT_NE (program.getProcessor()->getActiveEditor(), nullptr) << what;
        // SetUp removed the presets folder, so each factory preset found here was written by this
        // start.
        for (const auto& name : factoryPresetNames)
            EXPECT_TRUE (Service::PresetManager::presetsDirectory.getChildFile (name + ".preset").existsAsFile()) << what << ": " << name;
    }
};

// name labels every failure message for the case, and make puts the damaged entry at the given
// path; the entry may be a file, a folder, a pipe or a link.
struct DamagedFile
{
    const char* name;
    std::function<void (const fs::path&)> make;
};

void writes (const fs::path& path, const std::string& bytes) { writeBytes (path, bytes); }

// Built once on the first call. The cases damage the saved state's declared size and contents, the
// XML itself, the device setup and window values, and JUCE's binary and compressed property forms
// with wrong counts or cut-off data. Others exceed 2 MB or put a non-regular file at the path.
// good is a well-formed file that one case cuts short inside the windowX value.
const std::vector<DamagedFile>& damagedFiles()
{
    static const std::string good = settingsDocument (value ("shouldMuteInput", "0") + value ("windowX", "10") + value ("windowY", "20"));
    static const std::vector<DamagedFile> files {
        { "saved state sized -1", [] (auto& p) { writes (p, settingsDocument (value ("filterState", "-1.AAAA"))); } },
        { "saved state sized 256 MB", [] (auto& p) { writes (p, settingsDocument (value ("filterState", "268435456.AAAA"))); } },
        { "saved state sized by 20 digits", [] (auto& p) { writes (p, settingsDocument (value ("filterState", "18446744073709551616.AAAA"))); } },
        { "saved state shorter than its size", [] (auto& p) { writes (p, settingsDocument (value ("filterState", savedStateOf ("<Vantorel/>").substr (0, 12)))); } },
        { "saved state with a binary attribute",
          [] (auto& p) { writes (p, settingsDocument (value ("filterState", savedStateOf ("<Vantorel><PARAM id=\"output gain\" base64:value=\"3.AAAA\"/></Vantorel>")))); } },
        { "saved state with a document type",
          [] (auto& p) { writes (p, settingsDocument (value ("filterState", savedStateOf ("<!DOCTYPE a [<!ENTITY b \"c\">]><Vantorel/>")))); } },
        { "saved state the engine could not save again within the limits",
          [] (auto& p) { writes (p, settingsDocument (value ("filterState", savedStateOf ("<Vantorel presetName=\"" + std::string (1048000, 'a') + "\"/>")))); } },
        { "processing instruction then text", [] (auto& p) { writes (p, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES><?p?>x</PROPERTIES>\n"); } },
        { "sample rate of 10 MHz", [] (auto& p) { writes (p, deviceSetup ("audioDeviceRate=\"10000000.0\"")); } },
        { "sample rate of 1e308", [] (auto& p) { writes (p, deviceSetup ("audioDeviceRate=\"1e308\"")); } },
        { "buffer of 65536 samples", [] (auto& p) { writes (p, deviceSetup ("audioDeviceBufferSize=\"65536\"")); } },
        { "buffer of 2^31 - 1 samples", [] (auto& p) { writes (p, deviceSetup ("audioDeviceBufferSize=\"2147483647\"")); } },
        { "100,000 input channels", [] (auto& p) { writes (p, deviceSetup ("audioDeviceInChans=\"" + std::string (100000, '1') + "\"")); } },
        { "device setup of another name", [] (auto& p) { writes (p, settingsDocument ("  <VALUE name=\"audioSetup\"><OTHERSETUP/></VALUE>\n")); } },
        { "mute flag that is no flag", [] (auto& p) { writes (p, settingsDocument (value ("shouldMuteInput", "maybe"))); } },
        { "window beyond every screen", [] (auto& p) { writes (p, settingsDocument (value ("windowX", "200000"))); } },
        { "window at an integer's edge", [] (auto& p) { writes (p, settingsDocument (value ("windowX", "99999999999") + value ("windowY", "-2147483648"))); } },
        { "a value of a name the program does not write", [] (auto& p) { writes (p, settingsDocument (value ("somethingElse", "1"))); } },
        { "another document", [] (auto& p) { writes (p, "<OTHER>" + value ("windowX", "5") + "</OTHER>"); } },
        { "binary garbage",
          [] (auto& p)
          {
              // A fixed seed writes the same 4096 bytes on every run.
              std::mt19937 random (7);
              std::string bytes (4096, '\0');
              for (auto& byte : bytes)
                  byte = (char) random();
              writes (p, bytes);
          } },
        { "binary form counting 2^31 - 1 values", [] (auto& p) { writes (p, binaryForm ("PROP", 0x7fffffff, std::string ("windowX\0" "5\0", 10))); } },
        { "binary form with an unterminated value", [] (auto& p) { writes (p, binaryForm ("PROP", 1, "windowX\0" + std::string (70000, 'x'))); } },
        { "compressed form counting 2^31 - 1 values",
          [] (auto& p) { writes (p, "CPRP" + compressed (binaryForm ("PROP", 0x7fffffff, std::string ("windowX\0" "5\0", 10)).substr (4))); } },
        { "compressed form of 64 MB", [] (auto& p) { writes (p, "CPRP" + compressed (binaryForm ("PROP", 1, "a\0" + std::string (64 << 20, 'a')).substr (4))); } },
        { "compressed form cut off in its header", [] (auto& p) { writes (p, "CPRP" + compressed (binaryForm ("PROP", 1, std::string ("windowX\0" "5\0", 10)).substr (4)).substr (0, 5)); } },
        { "compressed form without its checksum",
          [] (auto& p)
          {
              // substr (4) drops the binary form's own "PROP" magic, so after the "CPRP" marker
              // only the compressed count and pairs follow. The case then removes the last four
              // bytes, where a zlib stream keeps its checksum.
              const auto whole = compressed (binaryForm ("PROP", 1, std::string ("windowX\0" "5\0", 10)).substr (4));
              writes (p, "CPRP" + whole.substr (0, whole.size() - 4));
          } },
        { "file cut off in a value", [] (auto& p) { writes (p, good.substr (0, good.find ("windowX") + 12)); } },
        { "empty file", [] (auto& p) { writes (p, ""); } },
        { "larger than 2 MB", [] (auto& p) { writes (p, settingsDocument (value ("lastStateFile", std::string (3 << 20, 'a')))); } },
        { "a folder", [] (auto& p) { fs::create_directory (p); } },
        { "a named pipe", [] (auto& p) { ASSERT_EQ (mkfifo (p.c_str(), 0600), 0); } },
        { "a link to a folder",
          [] (auto& p)
          {
              fs::create_directory (p.parent_path() / "elsewhere");
              // The link leads to a real folder, so anything that follows it sees a folder, while
              // symlink_status sees the link itself.
              fs::create_directory_symlink (p.parent_path() / "elsewhere", p);
          } },
    };
    return files;
}

// For each case: reset the folders, make the damaged entry and record its type and, for regular
// files, its bytes. Then check four things: a fresh start, exactly one kept-aside entry of the
// same type and bytes, a log line naming it, and a second start that reads the rewritten file with
// no problems and keeps no new copy.
TEST_F (StandaloneStartTest, ComesUpOnEveryDamagedFileAndKeepsItAside)
{
    for (const auto& damaged : damagedFiles())
    {
        SetUp();
        const auto path = settingsPath();
        damaged.make (path);
        // The entry itself (a link, not what it leads to) is what must be kept.
        const auto originalType = fs::symlink_status (path).type();
        // Only a regular file has bytes to compare, and opening a named pipe with no writer would
        // block; for other entries only the type is compared.
        const auto original = originalType == fs::file_type::regular ? bytesOf (path) : std::string();

        // Created before the program, so the messages logged during the start are captured.
        CapturedLog log;
        {
            // The inner scope destroys the program before the rewritten file is checked and the
            // second program starts.
            StandaloneProgram program;
            startAndExpectRunning (program, damaged.name);
            // As on a fresh start: the input starts muted.
            EXPECT_TRUE (program.isInputMuted()) << damaged.name;

            // What was read is written at once, before the program can fall over.
            EXPECT_TRUE (fs::is_regular_file (settingsPath()) && ! fs::is_symlink (settingsPath())) << damaged.name;

            const auto kept = keptAsideFiles();
            // ASSERT ends the test at the first case that keeps no copy or more than one, since
            // kept[0] is read below.
            ASSERT_EQ (kept.size(), 1u) << damaged.name;
            EXPECT_EQ (fs::symlink_status (kept[0]).type(), originalType) << damaged.name;
            if (originalType == fs::file_type::regular)
            {
                EXPECT_EQ (bytesOf (kept[0]), original) << damaged.name;
            }
            EXPECT_TRUE (log.text.contains ("kept as " + juce::String (kept[0].string()))) << damaged.name << ": " << log.text;
            program.stop();
        }

        // What the program writes in its place reads back whole.
        ASSERT_TRUE (fs::is_regular_file (settingsPath()) && ! fs::is_symlink (settingsPath())) << damaged.name;
        CapturedLog secondLog;
        StandaloneProgram again;
        startAndExpectRunning (again, std::string (damaged.name) + ", started again");
        // Still one copy: the second start found nothing it had to keep aside.
        EXPECT_EQ (keptAsideFiles().size(), 1u) << damaged.name;
        // getProblems lists what the settings holder could not use; for the file the program wrote
        // it must be empty.
        EXPECT_TRUE (again.getSettings()->getProblems().isEmpty()) << damaged.name << ": " << again.getSettings()->getProblems().joinIntoString ("; ");
        again.stop();
    }
}

// A first start with no file sets the first parameter to 0.25 and saves settings on stop. The file
// is then rewritten through juce::PropertiesFile with the input unmuted and windowX at 40. A start
// on it must keep nothing aside, report no problems, and restore all three values.
TEST_F (StandaloneStartTest, AFileTheProgramWroteIsUsedWhole)
{
    {
        StandaloneProgram first;
        startAndExpectRunning (first, "no settings file");
        // 0.25 is the normalised value that the later start must restore to within 0.01.
        first.getProcessor()->getParameters()[0]->setValueNotifyingHost (0.25f);
        first.stop();
    }
    ASSERT_TRUE (fs::is_regular_file (settingsPath()));

    // Rewritten by JUCE's own properties file (the device setup as a child element),
    // as the program wrote it before, with the input unmuted and a window position.
    juce::StringPairArray written;
    {
        juce::PropertiesFile::Options options;
        options.applicationName = JucePlugin_Name;
        options.filenameSuffix = ".settings";
        options.folderName = "~/.config";
        StandaloneSettings ours (StandaloneSettings::defaultFile());
        written = ours.getAllProperties();
        ASSERT_TRUE (written.containsKey ("filterState"));
        ASSERT_TRUE (written.containsKey ("audioSetup"));
        // The program's file is removed first because juce::PropertiesFile reads its file when
        // constructed. It then starts empty and saves only the copied pairs and the two values set
        // below; the DEVICESETUP check confirms it saved to the path the program reads.
        fs::remove (settingsPath());
        juce::PropertiesFile juces (options);
        // getAllProperties returns a reference, so this assignment replaces the file's whole set
        // of pairs.
        juces.getAllProperties() = written;
        juces.setValue ("shouldMuteInput", false);
        juces.setValue ("windowX", 40);
        ASSERT_TRUE (juces.save());
    }
    ASSERT_NE (bytesOf (settingsPath()).find ("<DEVICESETUP"), std::string::npos);

    CapturedLog log;
    StandaloneProgram program;
    startAndExpectRunning (program, "a file the program wrote");
    EXPECT_TRUE (keptAsideFiles().empty());
    EXPECT_TRUE (program.getSettings()->getProblems().isEmpty()) << program.getSettings()->getProblems().joinIntoString ("; ");
    EXPECT_FALSE (program.isInputMuted());
    EXPECT_NEAR (program.getProcessor()->getParameters()[0]->getValue(), 0.25f, 0.01f);
    EXPECT_EQ (program.getSettings()->getValue ("windowX"), "40");
    program.stop();
}

// Starts from a file the program wrote with the parameter at 0.25. Each case then writes a file in
// which only one value is damaged: a device setup whose buffer size is -5, given as escaped text
// in val, or a saved state sized -1. The other value must still be used and only the damaged one
// dropped.
TEST_F (StandaloneStartTest, ADamagedValueCostsNoOtherValue)
{
    {
        StandaloneProgram first;
        startAndExpectRunning (first, "no settings file");
        first.getProcessor()->getParameters()[0]->setValueNotifyingHost (0.25f);
        first.stop();
    }
    const auto written = bytesOf (settingsPath());
    const auto setupAt = written.find ("name=\"audioSetup\"");
    ASSERT_NE (setupAt, std::string::npos);

    const std::string damagedSetup = "  <VALUE name=\"audioSetup\" val=\"&lt;DEVICESETUP audioDeviceBufferSize=&quot;-5&quot;/&gt;\"/>\n";
    const std::string damagedState = value ("filterState", "-1.AAAA");
    const std::string setup = "<DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName=\"kept output\" audioInputDeviceName=\"kept input\"/>";
    // stateKept means the parameter is back at 0.25 and filterState remains in the settings;
    // setupKept means the device setup that was read still names "kept output".
    struct Case { const char* name; std::string values; bool stateKept, setupKept; };
    const std::vector<Case> cases {
        { "damaged device setup", [&]
          {
              // Takes the program's own filterState line, up to and including its newline, so the
              // first case carries a valid state.
              auto state = written.substr (written.find ("  <VALUE name=\"filterState\""));
              return state.substr (0, state.find ('\n') + 1) + damagedSetup;
          }(), true, false },
        { "damaged saved state", damagedState + "  <VALUE name=\"audioSetup\">" + setup + "</VALUE>\n", false, true },
    };

    for (const auto& c : cases)
    {
        SetUp();
        writeBytes (settingsPath(), settingsDocument (c.values));
        CapturedLog log;
        StandaloneProgram program;
        startAndExpectRunning (program, c.name);
        EXPECT_EQ (keptAsideFiles().size(), 1u) << c.name;
        // A dropped state leaves the parameter at its fresh-start value, which this check takes to
        // differ from 0.25 by at least 0.01.
        const auto restored = std::abs (program.getProcessor()->getParameters()[0]->getValue() - 0.25f) < 0.01f;
        EXPECT_EQ (restored, c.stateKept) << c.name;
        // What the holder read the device setup from (no such device exists here, so the
        // device manager itself falls back to the default device either way).
        const auto setupRead = program.getSettings()->getXmlValue ("audioSetup");
        const auto outputName = setupRead != nullptr ? setupRead->getStringAttribute ("audioOutputDeviceName") : juce::String();
        EXPECT_EQ (outputName == "kept output", c.setupKept) << c.name << ": " << outputName;
        // A damaged state must also be removed from the settings, not only left unused.
        EXPECT_EQ (program.getSettings()->getAllProperties().containsKey ("filterState"), c.stateKept) << c.name;
        program.stop();
    }
}
// Fills every name a kept copy could take, from two seconds before now to 299 after (302 files),
// each with known text. It then starts on a damaged file. Every earlier copy must be unchanged,
// and exactly one new copy holding the damaged bytes must appear and be named in the log.
TEST_F (StandaloneStartTest, NeverReplacesAnEarlierKeptCopy)
{
    // Earlier copies under every name a copy kept in the next few minutes would take
    // first ("<name>.unreadable-<UTC date and time>").
    const auto now = std::time (nullptr);
    std::vector<fs::path> earlier;
    for (auto second = now - 2; second < now + 300; ++second)
    {
        std::tm utc {};
        // gmtime_r fills the caller's struct in UTC, matching the stamp's trailing Z.
        gmtime_r (&second, &utc);
        char stamp[32] {};
        // The stamp is 16 characters: an eight-digit date, 'T', a six-digit time and 'Z', well
        // within the 32-byte buffer.
        std::strftime (stamp, sizeof (stamp), "%Y%m%dT%H%M%SZ", &utc);
        earlier.push_back (settingsPath().string() + ".unreadable-" + stamp);
        writeBytes (earlier.back(), "an earlier copy");
    }
    const auto damaged = settingsDocument (value ("filterState", "-1.AAAA"));
    writeBytes (settingsPath(), damaged);

    CapturedLog log;
    StandaloneProgram program;
    startAndExpectRunning (program, "a damaged file beside earlier kept copies");
    program.stop();

    for (const auto& copy : earlier)
        EXPECT_EQ (bytesOf (copy), "an earlier copy") << copy;
    const auto kept = keptAsideFiles();
    ASSERT_EQ (kept.size(), earlier.size() + 1);
    // The new copy is the one kept name that is not among the earlier ones.
    const auto added = std::find_if (kept.begin(), kept.end(), [&] (auto& path) { return std::find (earlier.begin(), earlier.end(), path) == earlier.end(); });
    ASSERT_NE (added, kept.end());
    EXPECT_EQ (bytesOf (*added), damaged);
    EXPECT_TRUE (log.text.contains ("kept as " + juce::String (added->string()))) << log.text;
}
} // namespace
