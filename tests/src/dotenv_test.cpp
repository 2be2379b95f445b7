/*
 * Tests the .env loader at three levels: the text parser through apply_to, with a map for an
 * environment; apply_dotenv_file on in-memory files read in pieces of several sizes or padded with
 * large holes; and load_dotenv and load_dotenv_from on real temporary directories and the real
 * process environment. A load that stops at a bad line returns false but keeps the assignments
 * made before it.
 */
#include "src/dotenv.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dotenv_env.hpp"

namespace tarvik {
namespace {

namespace fs = std::filesystem;
using testing::apply_to;
using testing::Vars;

// after is the whole expected map, entries from before included; complete defaults to true, so
// only cases that stop early set it.
struct Case {
    const char* what;
    std::string text;
    Vars before;
    Vars after;
    bool complete = true;
};

// Parses the case text over a copy of its starting map, then compares the full map and the
// completeness flag.
void check(const Case& c) {
    SCOPED_TRACE(c.what);
    const auto [env, complete] = apply_to(c.text, c.before);
    EXPECT_EQ(env, c.after);
    EXPECT_EQ(complete, c.complete);
}

// A line that cannot be used drops itself and every later line, and makes the load incomplete.
TEST(Dotenv, LineSyntax) {
    const Case cases[] = {
        {"a blank ends an unquoted value; the bad line and all after it are dropped",
         "A=1\nB=2\nC=x y\nD=4\n", {}, {{"A", "1"}, {"B", "2"}}, false},
        {"hash inside a value", "X=abc#def", {}, {{"X", "abc#def"}}},
        {"hash after a blank", "X=abc #def", {}, {{"X", "abc"}}},
        {"comment right after the equals sign", "X= # nothing", {}, {{"X", ""}}},
        {"hash as the first character of the value", "X=#v", {}, {{"X", "#v"}}},
        {"empty value", "X=\nY=   \n", {}, {{"X", ""}, {"Y", ""}}},
        {"export and blanks around the equals sign", "export A=1\n  export\tB =  2  \n", {},
         {{"A", "1"}, {"B", "2"}}},
        {"export as a name", "export=1\nexport = 2", {}, {{"export", "1"}}},
        {"comments, blank lines, CRLF", "# top\r\n\r\n   # indented\r\nA=1\r\nB='x'\r\n", {},
         {{"A", "1"}, {"B", "x"}}},
        {"dots and underscores in names", "_a.b_1=v", {}, {{"_a.b_1", "v"}}},
        {"equals sign inside a value", "K=abc==", {}, {{"K", "abc=="}}},
        {"name must start with a letter or underscore", "A=1\n1A=2\nC=3", {}, {{"A", "1"}}, false},
        {"assignment needs an equals sign", "A=1\nB 2\nC=3", {}, {{"A", "1"}}, false},
        {"a line with only export", "export\nB=1", {}, {}, false},
    };
    for (const auto& c : cases) check(c);
}

// Single quotes are literal, double quotes substitute and take the escapes shown, and adjacent
// pieces join into one value; an unknown escape or an unclosed quote ends the load.
TEST(Dotenv, QuotesAndEscapes) {
    const Case cases[] = {
        {"single quotes keep blanks and are literal", "A='x y $B \\n'", {{"B", "b"}}, {{"A", "x y $B \\n"}, {"B", "b"}}},
        {"double quotes substitute and escape", "A=\"x $B \\\"q\\\" \\$B\"", {{"B", "b"}},
         {{"A", "x b \"q\" $B"}, {"B", "b"}}},
        {"pieces next to each other are joined", "A='a'\"b\"c\\ d", {}, {{"A", "abc d"}}},
        {"comment after a quoted value", "A=\"x y\"   # note", {}, {{"A", "x y"}}},
        {"hash right after a closing quote", "A='x'#y", {}, {{"A", "x#y"}}},
        {"multi-line values", "A=\"one\ntwo\"\nB='three\r\nfour'\nC=5", {},
         {{"A", "one\ntwo"}, {"B", "three\nfour"}, {"C", "5"}}},
        {"escapes outside quotes", "A=\\\\\\'\\\"\\$\\ x\\ny", {}, {{"A", "\\'\"$ x\ny"}}},
        {"unknown escape", "A=1\nB=\\t\nC=3", {}, {{"A", "1"}}, false},
        {"unknown escape in double quotes", "A=\"\\q\"", {}, {}, false},
        {"backslash at the end of the line", "A=x\\\nB=1", {}, {}, false},
        {"unclosed double quote", "A=1\nB=\"abc\nC=3", {}, {{"A", "1"}}, false},
        {"unclosed single quote", "A='abc", {}, {}, false},
        {"text after a quoted piece and a blank", "A='x' y", {}, {}, false},
    };
    for (const auto& c : cases) check(c);
}

// The environment is read before the file's earlier lines, and the first assignment to a name wins
// over later ones.
TEST(Dotenv, Substitution) {
    const Case cases[] = {
        {"an unbraced name stops at an underscore", "A_B=2\nC=$A_B", {}, {{"A_B", "2"}, {"C", "_B"}}},
        {"a braced name takes everything to the brace", "A_B=2\nC=${A_B}", {}, {{"A_B", "2"}, {"C", "2"}}},
        {"unknown names give nothing", "C=x${NOPE}y$NOPE2", {}, {{"C", "xy"}}},
        {"a lone dollar sign stays", "C=$_x\"$\"a$", {}, {{"C", "$_x$a$"}}},
        {"the environment comes first", "A=file\nB=$A", {{"A", "env"}}, {{"A", "env"}, {"B", "env"}}},
        {"an empty variable counts as set", "A=file\nB=[${A}]", {{"A", ""}}, {{"A", ""}, {"B", "[]"}}},
        {"an earlier assignment is not overwritten", "A=1\nA=2\nB=$A", {}, {{"A", "1"}, {"B", "1"}}},
        {"substituted text is not parsed again", "A='$B \\q'\nC=$A", {}, {{"A", "$B \\q"}, {"C", "$B \\q"}}},
        {"unclosed brace", "A=1\nB=${A\nC=3", {}, {{"A", "1"}}, false},
    };
    for (const auto& c : cases) check(c);
}

// NUL bytes, malformed UTF-8 and encoded surrogates end the load even inside comments or quoted
// values; the explicit lengths keep the NULs in the strings.
TEST(Dotenv, UnusableLinesEndTheLoad) {
    const Case cases[] = {
        {"NUL in a value", std::string("A=1\nB=x\0y\nC=3", 13), {}, {{"A", "1"}}, false},
        {"NUL through an escape-free quote", std::string("A='\0'", 5), {}, {}, false},
        {"invalid UTF-8 in a value", "A=1\nB=\xFF\nC=3", {}, {{"A", "1"}}, false},
        {"invalid UTF-8 in a comment", "A=1\n# \xC3\x28\nC=3", {}, {{"A", "1"}}, false},
        {"surrogate in a multi-line value", "A=1\nB='x\n\xED\xA0\x80'\nC=3", {}, {{"A", "1"}}, false},
        {"valid UTF-8 is fine", "A=\xC3\xA9\xF0\x9F\x98\x80", {}, {{"A", "\xC3\xA9\xF0\x9F\x98\x80"}}},
    };
    for (const auto& c : cases) check(c);
}

// A .env file's text in a file of its own, read from the start.
int file_of(std::string_view text, std::uintmax_t size = 0) {
    // memfd_create gives an anonymous in-memory file, so no path is left to clean up.
    const int fd = ::memfd_create("dotenv", MFD_CLOEXEC);
    if (fd < 0) return fd;
    // A size beyond the text extends the file with a hole that reads as zero bytes; the seek back
    // is needed because the write left the offset at the end.
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        (size > 0 && ::ftruncate(fd, static_cast<off_t>(size)) != 0) || ::lseek(fd, 0, SEEK_SET) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The file is read a piece at a time; however its lines fall across the
// pieces, it loads exactly as its whole text does.
TEST(DotenvFile, LoadsAsItsWholeTextWhateverThePieces) {
    // Piece boundaries fall inside CRLF pairs, after a lone CR, inside quoted multi-line values,
    // inside multibyte and truncated UTF-8, and within 70,000-byte lines longer than the largest
    // piece; the empty text and a lone newline cover the ends.
    const std::string texts[] = {
        "A=1\r\nB=2\r\n",
        "A=1\rB=2\n",
        "A=1\r",
        "A=\"one\r\ntwo\"\nB='three\n\nfour'\nC=5",
        "A=1\n\n\nB=2\n\n",
        "A='unclosed\n",
        "A='unclosed\n\n",
        "A=\xC3\xA9\nB=\xF0\x9F\x98\x80\n",
        "A=\xC3\nB=2",
        "# note\nexport A=$HOME-${B}\\ x\nB=2 # late\nC=$B",
        "L=" + std::string(70000, 'l') + "\nM=\"" + std::string(70000, 'm') + "\n\"\n",
        "",
        "\n",
    };
    for (const auto& text : texts) {
        // Expectations come from parsing the whole text, so the file reader is judged against the
        // text parser; HOME is preset because one text substitutes it.
        const auto [expected, expected_complete] = apply_to(text, {{"HOME", "/h"}});
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7},
                                        std::size_t{64} << 10}) {
            SCOPED_TRACE(::testing::Message() << "chunk " << chunk << ", text " << ::testing::PrintToString(text.substr(0, 40)));
            const int fd = file_of(text);
            ASSERT_GE(fd, 0);
            Vars env{{"HOME", "/h"}};
            EXPECT_EQ(apply_dotenv_file(fd, testing::access(env), chunk), expected_complete);
            EXPECT_EQ(env, expected);
            ::close(fd);
        }
    }
}

// A malformed first line ends the read however large the rest, and a line
// past the bound is given up before it is held whole.
TEST(DotenvFile, ReadsNoFurtherThanItParses) {
    // How far the file offset may run past the point where parsing stopped.
    constexpr off_t kOneRead = 64 << 10;
    {
        const int fd = file_of("this is not an assignment\nA=1\n", std::uintmax_t{2} << 30);
        ASSERT_GE(fd, 0);
        Vars env;
        EXPECT_FALSE(apply_dotenv_file(fd, testing::access(env)));
        EXPECT_EQ(env, Vars{});
        // The 2 GiB hole after the bad first line is left unread: the offset moved by at most one
        // read.
        EXPECT_LE(::lseek(fd, 0, SEEK_CUR), kOneRead);
        ::close(fd);
    }
    {
        // The hole reads as one endless comment of NULs.
        const int fd = file_of("A=1\n#", std::uintmax_t{1} << 30);
        ASSERT_GE(fd, 0);
        Vars env;
        EXPECT_FALSE(apply_dotenv_file(fd, testing::access(env)));
        EXPECT_EQ(env, (Vars{{"A", "1"}}));
        // A=1 stays, and reading stops within one read after the comment line passes
        // kDotenvMaxBytes, far short of the 1 GiB.
        EXPECT_LE(::lseek(fd, 0, SEEK_CUR), static_cast<off_t>(kDotenvMaxBytes) + kOneRead);
        ::close(fd);
    }
}

// Real directories and the real process environment.
class DotenvFiles : public ::testing::Test {
protected:
    // mkdtemp fills in the XXXXXX in dir's own buffer, giving each test a new root_ with a/b
    // inside it.
    void SetUp() override {
        std::string dir = (fs::path(::testing::TempDir()) / "dotenv-XXXXXX").string();
        ASSERT_NE(::mkdtemp(dir.data()), nullptr);
        root_ = dir;
        fs::create_directories(root_ / "a" / "b");
    }
    void TearDown() override {
        // Every name handed out by var is unset, so nothing leaks into the next test.
        for (const auto& name : names_) ::unsetenv(name.c_str());
        fs::remove_all(root_);
    }

    // Records the name for TearDown and unsets it first, so a leftover value cannot pass for one
    // the load set.
    std::string var(const std::string& suffix) {
        std::string name = "TARVIK_DOTENV_TEST_" + suffix;
        names_.push_back(name);
        ::unsetenv(name.c_str());
        return name;
    }
    static void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    // nullopt means unset, so an empty value stays distinguishable from an unset one.
    static std::optional<std::string> get(const std::string& name) {
        const char* value = std::getenv(name.c_str());
        return value ? std::optional<std::string>(value) : std::nullopt;
    }

    fs::path root_;
    std::vector<std::string> names_;
};

// The search climbs from a/b; the .env there is a directory, so it is passed over in favour of
// a/.env.
TEST_F(DotenvFiles, ParentFileIsFoundAndADirectoryNamedDotenvIsPassedOver) {
    const auto name = var("PARENT");
    write(root_ / "a" / ".env", name + "=from-parent\n");
    fs::create_directory(root_ / "a" / "b" / ".env");

    load_dotenv_from(root_ / "a" / "b");
    EXPECT_EQ(get(name), "from-parent");
}

// Only the nearest file loads, so a/.env is not read; values already in the environment, the empty
// one included, are kept.
TEST_F(DotenvFiles, NearestFileWinsAndTheEnvironmentIsKept) {
    const auto near = var("NEAR");
    const auto far = var("FAR");
    const auto preset = var("PRESET");
    const auto empty = var("EMPTY");
    ::setenv(preset.c_str(), "from-env", 1);
    ::setenv(empty.c_str(), "", 1);
    write(root_ / "a" / ".env", far + "=far\n");
    write(root_ / "a" / "b" / ".env",
          near + "=near\n" + preset + "=file\n" + empty + "=file\n");

    // The working directory is where the search starts by default.
    const auto cwd = fs::current_path();
    // load_dotenv starts from the working directory, which is switched for the call and restored
    // after it.
    fs::current_path(root_ / "a" / "b");
    load_dotenv();
    fs::current_path(cwd);

    EXPECT_EQ(get(near), "near");
    EXPECT_EQ(get(far), std::nullopt);
    EXPECT_EQ(get(preset), "from-env");
    EXPECT_EQ(get(empty), "");
}

// a/.env links to .env beside it, that is, to itself; examining it fails with something other than
// absence, which stops the search before root_/.env.
TEST_F(DotenvFiles, UnexaminableEntryEndsTheSearch) {
    const auto name = var("BLOCKED");
    write(root_ / ".env", name + "=should-not-load\n");
    // A symlink loop cannot be examined for a reason other than absence.
    fs::create_symlink(".env", root_ / "a" / ".env");

    load_dotenv_from(root_ / "a" / "b");
    EXPECT_EQ(get(name), std::nullopt);

    // A dangling link is simply absent, so the search goes on.
    fs::remove(root_ / "a" / ".env");
    fs::create_symlink("missing-target", root_ / "a" / ".env");
    load_dotenv_from(root_ / "a" / "b");
    // A dangling link counts as absent, so the search reaches root_/.env.
    EXPECT_EQ(get(name), "should-not-load");
}

}  // namespace
}  // namespace tarvik
