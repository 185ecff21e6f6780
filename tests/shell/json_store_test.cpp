/*
 * Checks the JSON settings store against real files in a temporary folder per test. A store is
 * opened by path and shared, changed in memory, and written by a background save, by save() or by
 * flush_all(); the tests then read the file back with their own helpers and inspect its mode,
 * inode and neighbours. Unusable input must be moved aside with its content intact while the store
 * starts empty. The kill test runs a separate program that saves in a loop and checks that the
 * file is whole after each SIGKILL.
 */
#include "shell/json_store.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <thread>

#include "util/paths.hpp"
#include "util/process.hpp"

namespace fs = std::filesystem;
using lumova::shell::flush_all;
using lumova::shell::open_store;
using lumova::shell::StoreValue;

namespace {

// Gives each test its own folder, since open stores are shared by path within the process.
class JsonStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::path(::testing::TempDir()) / "store-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    // Flushes first, so that a pending background save does not write into the folder while or
    // after it is removed.
    void TearDown() override {
        (void)flush_all();
        fs::remove_all(dir);
    }
    // A missing file reads as an empty text, so a match with non-empty text also proves that the
    // file exists.
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static void write(const fs::path& p, std::string_view text) {
        std::ofstream out(p, std::ios::binary);
        out << text;
    }
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        for (auto& e : fs::directory_iterator(dir)) {
            out.push_back(e.path().filename().string());
        }
        // Directory iteration has no set order; sorting makes the list comparable.
        std::sort(out.begin(), out.end());
        return out;
    }
    fs::path dir;
};

TEST_F(JsonStoreTest, MissingFileIsEmptyAndKeysKeepTheirOrder) {
    auto store = open_store(dir / "settings.json");
    ASSERT_TRUE(store) << store.error();
    // The first star unwraps the result of opening, the second the shared pointer to the store.
    auto& s = **store;
    EXPECT_TRUE(s.keys().empty());
    EXPECT_FALSE(s.had_duplicate_key());
    EXPECT_FALSE(s.moved_aside());
    EXPECT_FALSE(s.get("settings"));

    s.set("zeta", 1);
    // "b" stands before "a" on purpose: a map sorted by key would swap them and fail the last
    // check.
    s.set("alpha", StoreValue{{"b", 2}, {"a", 1}});
    s.set("mid", "texte é");
    EXPECT_TRUE(s.has("alpha"));
    EXPECT_EQ(s.get("mid"), StoreValue("texte é"));
    EXPECT_EQ(s.keys(), (std::vector<std::string>{"zeta", "alpha", "mid"}));
    // The result tells whether the key was there, so a second removal gives false.
    EXPECT_TRUE(s.remove("zeta"));
    EXPECT_FALSE(s.remove("zeta"));
    EXPECT_FALSE(s.has("zeta"));
    EXPECT_EQ(s.keys(), (std::vector<std::string>{"alpha", "mid"}));

    // Saves happen in the background, so the file can be relied on only after a flush.
    ASSERT_TRUE(flush_all());
    auto back = StoreValue::parse(read(dir / "settings.json"));
    EXPECT_EQ(back, s.entries());
    // Parsed back from disk, this shows that the order is kept in the file too, not just in
    // memory.
    EXPECT_EQ(back.begin().key(), "alpha");
    EXPECT_EQ(back["alpha"].begin().key(), "b");  // nested order kept as given
}

TEST_F(JsonStoreTest, SamePathSharesOneStore) {
    auto a = open_store(dir / "x.json");
    // "sub" does not exist, so sharing must not depend on the path being walked on disk as
    // written.
    auto b = open_store(dir / "sub" / ".." / "x.json");
    ASSERT_TRUE(a && b);
    // Compares the pointers: both must be the same store, not two with equal content.
    EXPECT_EQ(a->get(), b->get());
    (*a)->set("k", true);
    EXPECT_EQ((*b)->get("k"), StoreValue(true));
    // Content stays in memory: a file changed behind the store's back is not reread.
    ASSERT_TRUE(flush_all());
    write(dir / "x.json", R"({"k": false, "other": 1})");
    // The first two handles are still held, so this open must hand out the live store.
    auto c = open_store(dir / "x.json");
    EXPECT_EQ((*c)->get("k"), StoreValue(true));
    EXPECT_FALSE((*c)->has("other"));
}

TEST_F(JsonStoreTest, SavedAutomaticallyAfterAChangeWithMode0600AndNoTemporaryLeft) {
    auto path = dir / "deep" / "folder" / "auto.json";
    auto store = open_store(path);
    ASSERT_TRUE(store);
    (*store)->set("count", 3);
    // Wait (bounded) for the background save; no flush here.
    for (int i = 0; i < 500 && !fs::exists(path); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The file is put in place by a rename, so it is already complete when it first appears.
    ASSERT_TRUE(fs::exists(path));
    EXPECT_EQ(StoreValue::parse(read(path)), (StoreValue{{"count", 3}}));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(path.parent_path())) {
        names.push_back(e.path().filename().string());
    }
    // An exact list, so a leftover temporary in the folder would fail here.
    EXPECT_EQ(names, std::vector<std::string>{"auto.json"});
}

TEST_F(JsonStoreTest, UnchangedStoreIsNotRewritten) {
    auto path = dir / "same.json";
    write(path, R"({"a": 1})");
    auto store = open_store(path);
    ASSERT_TRUE(store);
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    (*store)->set("a", 1);  // same value: no change
    // Both ways of saving are tried after the no-op change, and neither may touch the file.
    ASSERT_TRUE(flush_all());
    ASSERT_TRUE((*store)->save());
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    // A save by rename brings a new inode, so an equal number means that nothing was written. The
    // old and new files exist side by side until the rename, so after a real save the numbers must
    // differ.
    EXPECT_EQ(before.st_ino, after.st_ino);
    (*store)->set("a", 2);
    ASSERT_TRUE(flush_all());
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino);  // replaced by rename, not written in place
    EXPECT_EQ(StoreValue::parse(read(path)), (StoreValue{{"a", 2}}));
}

TEST_F(JsonStoreTest, UnreadableFilesAreMovedAsideNeverLost) {
    struct Case {
        const char* name;
        const char* text;
    };
    const Case cases[] = {
        {"truncated", R"({"settings": {"a": 1)"},
        {"not an object", R"([1, 2, 3])"},
        {"garbage", "\x01\x02 not json"},
        {"bad utf8", "{\"a\": \"\xff\xfe\"}"},
    };
    // Numbers the files so that each case opens a path with no store yet; a reused path would
    // return the earlier case's store.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = dir / ("bad" + std::to_string(n++) + ".json");
        write(path, c.text);
        auto store = open_store(path);
        ASSERT_TRUE(store) << store.error();
        EXPECT_TRUE((*store)->keys().empty());
        ASSERT_TRUE((*store)->moved_aside());
        auto aside = *(*store)->moved_aside();
        // Staying in the same folder keeps the user able to find the old content beside the new
        // file.
        EXPECT_EQ(aside.parent_path(), path.parent_path());
        EXPECT_TRUE(
            aside.filename().string().starts_with(path.filename().string() + ".unreadable-"));
        // Compared byte for byte, since this content could not be parsed as JSON.
        EXPECT_EQ(read(aside), c.text);
        EXPECT_FALSE(fs::exists(path));
        (*store)->set("fresh", true);
        ASSERT_TRUE(flush_all());
        EXPECT_EQ(StoreValue::parse(read(path)), (StoreValue{{"fresh", true}}));
        // Read again after the save, which must leave the copy alone.
        EXPECT_EQ(read(aside), c.text);
    }
}

// Written at test time: nesting and size at and past the bounds.
std::string nested_arrays(std::size_t levels) {
    // The outer object adds a level: nested_arrays(2) gives {"settings": [[]]}, which is three
    // deep.
    return R"({"settings": )" + std::string(levels, '[') + std::string(levels, ']') + "}";
}
// Depth equals levels exactly, as the bound cases need: nested_objects(2) gives {"a":{"a":1}}.
// Plain text building avoids any recursion here.
std::string nested_objects(std::size_t levels) {
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) text += R"({"a":)";
    text += "1";
    text.append(levels, '}');
    return text;
}
// Gives a valid record of exactly this many bytes: head takes 29 and tail 2, so 40 bytes hold 9
// letters of padding. bytes must be at least 31, or the unsigned subtraction wraps around.
std::string padded_record(std::uint64_t bytes) {
    const std::string head = R"({"settings": {}, "unknown": ")", tail = "\"}";
    return head + std::string(bytes - head.size() - tail.size(), 'x') + tail;
}

TEST_F(JsonStoreTest, AFileTooLongOrNestedTooDeepIsMovedAsideAndTheStoreStartsEmpty) {
    using lumova::shell::max_store_bytes;
    using lumova::shell::max_store_depth;
    struct Case {
        const char* name;
        std::string text;
        bool readable;
    };
    // Each bound is tested on both sides, so shifting it by one fails a row. Brackets within a
    // text must not count as nesting, and the escaped quote in that row must not be taken for the
    // end of the text.
    const Case cases[] = {
        {"arrays 100,000 deep", nested_arrays(100'000), false},
        {"objects 1,000,000 deep", nested_objects(1'000'000), false},
        {"one level past the bound", nested_objects(max_store_depth + 1), false},
        {"at the depth bound", nested_objects(max_store_depth), true},
        {"brackets inside a text", R"({"a": "[[[[\"{{{{)" + std::string(100'000, '[') + "\"}",
         true},
        {"one byte past the size bound", padded_record(max_store_bytes + 1), false},
        {"at the size bound", padded_record(max_store_bytes), true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / ("store" + std::to_string(n++) + ".json");
        write(path, c.text);
        auto store = open_store(path);
        ASSERT_TRUE(store) << store.error();
        if (c.readable) {
            EXPECT_FALSE((*store)->moved_aside());
            // A readable case has at least one key, so front() is valid here.
            const auto key = (*store)->keys().front();
            EXPECT_TRUE((*store)->get(key));  // a copy of the whole value
            continue;
        }
        EXPECT_TRUE((*store)->keys().empty());
        ASSERT_TRUE((*store)->moved_aside());
        // The refused content is kept whole, however long or deep it is.
        EXPECT_EQ(read(*(*store)->moved_aside()), c.text);
        EXPECT_FALSE(fs::exists(path));
    }
}

// What is not a regular file is never read (a FIFO would hold the open forever, a link may lead
// anywhere but to a file of the user's): it is moved aside and the store starts empty; its first
// save writes a plain file. A folder at the path still reads as nothing and stays.
TEST_F(JsonStoreTest, AnEntryThatIsNotARegularFileIsMovedAsideUnread) {
    // A file of another user's: given away when the tests run as root, else one of the system's.
    fs::path target = dir / "ailleurs.json";
    write(target, R"({"secret":1})");
    if (::geteuid() == 0)
        ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
    else
        target = "/etc/passwd";
    // Taken before any store is opened and compared at the end: moving or replacing a link must
    // leave its target unchanged.
    const std::string theirs = read(target);
    ASSERT_EQ(::mkfifo((dir / "fifo-target").c_str(), 0600), 0);
    fs::create_directory(dir / "folder-target");
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        bool moved;
        fs::file_type kept_as;  // what lies aside
    } cases[] = {
        {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, true,
         fs::file_type::fifo},
        {"link to another user's file", [&](const fs::path& p) { fs::create_symlink(target, p); },
         true, fs::file_type::symlink},
        {"link to a FIFO", [&](const fs::path& p) { fs::create_symlink(dir / "fifo-target", p); },
         true, fs::file_type::symlink},
        {"link to a folder",
         [&](const fs::path& p) { fs::create_symlink(dir / "folder-target", p); }, true,
         fs::file_type::symlink},
        {"dangling link", [&](const fs::path& p) { fs::create_symlink(dir / "nowhere", p); }, true,
         fs::file_type::symlink},
        {"folder", [](const fs::path& p) { fs::create_directory(p); }, false, fs::file_type::none},
    };
    // A case builds its entry with make, opens a store on it and, if it was moved aside, saves
    // once to see what takes its place.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / (std::string(c.name) + ".json");
        // A failed ASSERT inside make leaves only the lambda, so the loop would go on.
        c.make(path);
        auto store = open_store(path);
        ASSERT_TRUE(store) << store.error();
        EXPECT_TRUE((*store)->keys().empty());
        EXPECT_EQ((*store)->moved_aside().has_value(), c.moved);
        // For the folder no save is tried; it must still be there.
        if (!c.moved) {
            EXPECT_TRUE(fs::is_directory(path));
            continue;
        }
        (*store)->set("a", 1);
        ASSERT_TRUE((*store)->save());
        // symlink_status does not follow links, so a link to a regular file would fail here; the
        // save must have put a real file at the path.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
        // Again without following: the link itself has to lie aside, not a copy of what it pointed
        // to.
        EXPECT_EQ(fs::symlink_status(*(*store)->moved_aside()).type(), c.kept_as);
    }
    EXPECT_EQ(read(target), theirs);
    // A save written through the dangling link would have created this file.
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    EXPECT_TRUE(fs::is_fifo(dir / "fifo-target"));
}

// Dotfiles kept in a folder of links: a store whose file is a link to a file of the user's reads
// it, and its saves go to that file, the link kept.
TEST_F(JsonStoreTest, AStoreLinkedToAFileOfTheUsersIsReadAndWrittenThroughTheLink) {
    fs::create_directory(dir / "dotfiles");
    fs::create_directory(dir / "data");
    const fs::path target = dir / "dotfiles" / "lumova-settings.json";
    write(target, R"({"settings":{"onboarded":true},"autre":1})");
    const fs::path link = dir / "data" / "settings.json";
    // A relative link is resolved from the folder that holds it, here "data", not from the working
    // directory.
    fs::create_symlink("../dotfiles/lumova-settings.json", link);
    auto store = open_store(link);
    ASSERT_TRUE(store) << store.error();
    EXPECT_FALSE((*store)->moved_aside());
    EXPECT_EQ((*store)->get("settings"), StoreValue::parse(R"({"onboarded":true})"));
    (*store)->set("settings", StoreValue::parse(R"({"onboarded":true,"shortcut":"Alt+J"})"));
    ASSERT_TRUE((*store)->save());
    EXPECT_TRUE(fs::is_symlink(link));
    // The key "autre", which the test never sets through the store, must survive the save.
    EXPECT_EQ(StoreValue::parse(read(target)),
              StoreValue::parse(R"({"settings":{"onboarded":true,"shortcut":"Alt+J"},"autre":1})"));
    // The helper created the target with the default mode; a save through the link narrows it to
    // 0600.
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    std::vector<std::string> left;
    for (const auto& folder : {dir / "dotfiles", dir / "data"})
        for (const auto& e : fs::directory_iterator(folder))
            left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    // Covers both folders, since a temporary could be left beside the link or beside its target.
    EXPECT_EQ(left, (std::vector<std::string>{"lumova-settings.json", "settings.json"}));
}

TEST_F(JsonStoreTest, BlankFileIsAnEmptyStoreWithNothingMovedAside) {
    auto path = dir / "blank.json";
    // White space alone is not valid JSON, yet it must be read as empty and not as unreadable.
    write(path, " \n");
    auto store = open_store(path);
    ASSERT_TRUE(store);
    EXPECT_FALSE((*store)->moved_aside());
    EXPECT_EQ(files(), std::vector<std::string>{"blank.json"});
}

TEST_F(JsonStoreTest, DuplicateKeysAreFlaggedAndTheLastValueKept) {
    struct Case {
        const char* text;
        bool duplicate;
        const char* key;
        int value;
    };
    // A duplicate counts within one object, at any depth, even inside an array. In the third row
    // "x" occurs in two separate objects and "a" at two levels, so nothing is flagged. In the
    // first row "a" is 1 and then 2, and 2 stays.
    const Case cases[] = {
        {R"({"a": 1, "a": 2})", true, "a", 2},
        {R"({"a": 1, "n": {"x": 1, "y": 2, "x": 3}})", true, "a", 1},
        {R"({"a": 1, "l": [{"x": 1}, {"x": 2}], "m": {"a": 5}})", false, "a", 1},
        {R"({"a": 7, "b": {"c": {"d": {}}, "d": 1}})", false, "a", 7},
        {R"({"s": [{"k": 1, "k": 1}], "a": 4})", true, "a", 4},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The parser is checked alone first, then through a store, which must pass its flag on and
        // still accept the file.
        auto parsed = lumova::shell::parse_json_checking_duplicates(c.text);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->duplicate_key, c.duplicate);
        EXPECT_EQ(parsed->value[c.key], c.value);

        auto path = dir / ("dup" + std::to_string(n++) + ".json");
        write(path, c.text);
        auto store = open_store(path);
        ASSERT_TRUE(store);
        EXPECT_EQ((*store)->had_duplicate_key(), c.duplicate);
        EXPECT_EQ((*store)->get(c.key), StoreValue(c.value));
        EXPECT_FALSE((*store)->moved_aside());
    }
    // Cut-off text gives no result at all, rather than a partial value.
    EXPECT_FALSE(lumova::shell::parse_json_checking_duplicates("{\"a\":").has_value());
}

TEST_F(JsonStoreTest, AtomicWriteReplacesContentAndCreatesTheFolder) {
    auto path = dir / "new" / "file.txt";
    // The folder "new" does not exist yet; the first write has to create it.
    ASSERT_TRUE(lumova::shell::write_file_atomically(path, "one"));
    ASSERT_TRUE(lumova::shell::write_file_atomically(path, "two"));
    EXPECT_EQ(read(path), "two");
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(path.parent_path())) {
        names.push_back(e.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"file.txt"});
    // A folder that cannot exist (a file stands in its place) gives a French error.
    auto blocked = lumova::shell::write_file_atomically(path / "below", "x");
    ASSERT_FALSE(blocked);
    // Only one word of the message is checked, so the rest of the wording may change.
    EXPECT_NE(blocked.error().find("impossible"), std::string::npos);
}

// Kills during saves: LUMOVA_KILL_COUNT children (40 by default) are each SIGKILLed at a random
// moment of their save loop.
TEST_F(JsonStoreTest, KilledSavesLeaveAWholeFileAndTheNextOpenRemovesTheirTemporaries) {
    const char* count_env = std::getenv("LUMOVA_KILL_COUNT");
    const int kills = count_env ? std::atoi(count_env) : 40;
    // atoi gives 0 for text that is no number, and this stops a run that would kill nothing and
    // still pass.
    ASSERT_GT(kills, 0);
    const fs::path path = dir / "state.json";
    // Names that are not temporaries of state.json, and a folder that looks like one.
    const std::vector<std::string> foreign = {"notes.txt",
                                              ".state.json.tmp-abc",
                                              ".state.json.tmp-ABCDEFG",
                                              ".other.json.tmp-ABCDEF",
                                              "state.json.tmp-ABCDEF",
                                              ".state.json.tmp-ABCDE!",
                                              "state.json.unreadable-20250101-000000"};
    // Each file holds its own name, so the end of the test can tell that it was neither removed
    // nor overwritten.
    for (const auto& name : foreign) {
        write(dir / name, "à garder : " + name);
    }
    // "DOSSIE" is six letters, so the name fits the pattern of a temporary; being a folder is what
    // must save it from removal.
    fs::create_directory(dir / ".state.json.tmp-DOSSIE");
    // The whole state before the first save.
    StoreValue first = {
        {"state", {{"n", 0}, {"items", std::vector<int>(1500, 0)}, {"checksum", 0}}}};
    // Already obeys the rule checked below (every item equals n, checksum is n * 1500), so a kill
    // before the first save passes too.
    ASSERT_TRUE(lumova::shell::write_file_atomically(path, first.dump()));

    // Counts by the same name rule as the store's files, leaving out folders such as the one
    // above.
    auto ours = [&] {
        int n = 0;
        for (auto& e : fs::directory_iterator(dir)) {
            const std::string name = e.path().filename().string();
            if (lumova::util::write_temporary_target(name) == "state.json" && !e.is_directory()) {
                ++n;
            }
        }
        return n;
    };
    auto run_child = [&](const char* mode) {
        lumova::util::Command c;
        c.argv = {LUMOVA_SAVE_LOOP, path.string(), mode};
        c.stdout_mode = lumova::util::Stdio::Pipe;
        c.kill_with_parent = true;
        auto child = lumova::util::spawn_process(c);
        // EXPECT, because ASSERT cannot be used in a lambda that returns a value; callers assert
        // on the child themselves.
        EXPECT_TRUE(child) << (child ? "" : child.error());
        return child;
    };

    std::random_device seed_source;
    // Shown in the trace of a failure, so the same delays can be drawn again, although process
    // timing still varies.
    const unsigned seed = seed_source();
    std::mt19937 random(seed);
    // Up to 20 ms after the child is ready, to spread the kills over different points of a save.
    std::uniform_int_distribution<int> delay_us(0, 20'000);
    int left_by_kills = 0;
    long last_n = 0;
    for (int k = 0; k < kills; ++k) {
        auto child = run_child("loop");
        ASSERT_TRUE(child);
        // Waits for "prêt": the store is open (and the previous leftovers gone).
        pollfd p{child->stdout_fd(), POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 10'000), 1) << "kill " << k;
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        child->kill(SIGKILL);
        // A death by signal is reported as 128 plus its number, so 137 here. It proves that the
        // kill ended the child, and once wait returns the child can no longer write.
        ASSERT_EQ(child->wait(), 128 + SIGKILL);

        SCOPED_TRACE(::testing::Message() << "kill " << k << ", seed " << seed);
        std::string text = read(path);
        auto parsed = lumova::shell::parse_json_checking_duplicates(text);
        ASSERT_TRUE(parsed && parsed->value.is_object()) << text.substr(0, 200);
        const auto& state = parsed->value["state"];
        ASSERT_TRUE(state.is_object());
        const long n = state["n"].get<long>();
        // A smaller n than after the previous kill would mean that a landed save was undone.
        EXPECT_GE(n, last_n);
        last_n = n;
        // n, the checksum and all 1500 items must come from one save: n = 3 needs 4500. A file
        // mixed from two saves would break this or the item check.
        EXPECT_EQ(state["checksum"].get<long>(), n * 1500);
        ASSERT_EQ(state["items"].size(), 1500u);
        for (const auto& item : state["items"]) {
            ASSERT_EQ(item.get<long>(), n);
        }
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // Each child clears the leftovers of the one before as it opens the store, so none is
        // counted twice.
        left_by_kills += ours();
    }
    // The last kill has no later child to clean up after it, so one more open does it.
    auto opener = run_child("open");
    ASSERT_TRUE(opener);
    EXPECT_EQ(opener->wait(), 0);
    EXPECT_EQ(ours(), 0);
    for (const auto& name : foreign) {
        EXPECT_EQ(read(dir / name), "à garder : " + name) << name;
    }
    EXPECT_TRUE(fs::is_directory(dir / ".state.json.tmp-DOSSIE"));
    std::printf("%d kills survived; %d temporaries left by them, 0 after the next open\n", kills,
                left_by_kills);
    // Goes into the test report, so a run shows how many kills really left something behind.
    RecordProperty("kills", kills);
    RecordProperty("temporaries_left_by_kills", left_by_kills);
}

TEST(WriteTemporaries, OnlyTheWritersOwnNamesCount) {
    using lumova::util::write_temporary_target;
    // A name counts when it is a dot, the target's name, ".tmp-" and exactly six letters or
    // digits. "..json.tmp-ABCDEF" therefore gives ".json", while ".tmp-ABCDEF" has no target name
    // left and gives nothing. Five or seven characters, a "-" among them or a missing first dot
    // also rule a name out.
    struct Case {
        const char* name;
        std::optional<std::string> target;
    } cases[] = {
        {".settings.json.tmp-aB3xY9", "settings.json"},
        {".context.json.tmp-000000", "context.json"},
        {"..json.tmp-ABCDEF", ".json"},
        {".settings.json.tmp-aB3xY", std::nullopt},
        {".settings.json.tmp-aB3xY9z", std::nullopt},
        {"settings.json.tmp-aB3xY9", std::nullopt},
        {".settings.json.tmp-aB3x-9", std::nullopt},
        {".tmp-ABCDEF", std::nullopt},
        {".settings.json.tnp-ABCDEF", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(write_temporary_target(c.name), c.target) << c.name;
    }
}

TEST_F(JsonStoreTest, ConcurrentWritersAllLand) {
    auto path = dir / "threads.json";
    auto store = open_store(path);
    ASSERT_TRUE(store);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is copied, since the loop changes it while the thread runs.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                (*store)->set("k" + std::to_string(t), i);
            }
        });
    }
    for (auto& th : threads) {
        // All writers must be done before the flush, or later changes could miss the file.
        th.join();
    }
    ASSERT_TRUE(flush_all());
    auto back = StoreValue::parse(read(path));
    for (int t = 0; t < 4; ++t) {
        // Each thread has its own key and sets it in rising order, so the last value is 199
        // however the threads interleave.
        EXPECT_EQ(back["k" + std::to_string(t)], 199);
    }
}

}  // namespace
