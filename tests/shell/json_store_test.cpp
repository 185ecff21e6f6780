#include "shell/json_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using lumova::shell::flush_all;
using lumova::shell::open_store;
using lumova::shell::StoreValue;

namespace {

class JsonStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::path(::testing::TempDir()) / "store-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        (void)flush_all();
        fs::remove_all(dir);
    }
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
        std::sort(out.begin(), out.end());
        return out;
    }
    fs::path dir;
};

TEST_F(JsonStoreTest, MissingFileIsEmptyAndKeysKeepTheirOrder) {
    auto store = open_store(dir / "settings.json");
    ASSERT_TRUE(store) << store.error();
    auto& s = **store;
    EXPECT_TRUE(s.keys().empty());
    EXPECT_FALSE(s.had_duplicate_key());
    EXPECT_FALSE(s.moved_aside());
    EXPECT_FALSE(s.get("settings"));

    s.set("zeta", 1);
    s.set("alpha", StoreValue{{"b", 2}, {"a", 1}});
    s.set("mid", "texte é");
    EXPECT_TRUE(s.has("alpha"));
    EXPECT_EQ(s.get("mid"), StoreValue("texte é"));
    EXPECT_EQ(s.keys(), (std::vector<std::string>{"zeta", "alpha", "mid"}));
    EXPECT_TRUE(s.remove("zeta"));
    EXPECT_FALSE(s.remove("zeta"));
    EXPECT_FALSE(s.has("zeta"));
    EXPECT_EQ(s.keys(), (std::vector<std::string>{"alpha", "mid"}));

    ASSERT_TRUE(flush_all());
    auto back = StoreValue::parse(read(dir / "settings.json"));
    EXPECT_EQ(back, s.entries());
    EXPECT_EQ(back.begin().key(), "alpha");
    EXPECT_EQ(back["alpha"].begin().key(), "b");  // nested order kept as given
}

TEST_F(JsonStoreTest, SamePathSharesOneStore) {
    auto a = open_store(dir / "x.json");
    auto b = open_store(dir / "sub" / ".." / "x.json");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->get(), b->get());
    (*a)->set("k", true);
    EXPECT_EQ((*b)->get("k"), StoreValue(true));
    // Content stays in memory: a file changed behind the store's back is not reread.
    ASSERT_TRUE(flush_all());
    write(dir / "x.json", R"({"k": false, "other": 1})");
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
    ASSERT_TRUE(fs::exists(path));
    EXPECT_EQ(StoreValue::parse(read(path)), (StoreValue{{"count", 3}}));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(path.parent_path())) {
        names.push_back(e.path().filename().string());
    }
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
    ASSERT_TRUE(flush_all());
    ASSERT_TRUE((*store)->save());
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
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
        EXPECT_EQ(aside.parent_path(), path.parent_path());
        EXPECT_TRUE(
            aside.filename().string().starts_with(path.filename().string() + ".unreadable-"));
        EXPECT_EQ(read(aside), c.text);
        EXPECT_FALSE(fs::exists(path));
        (*store)->set("fresh", true);
        ASSERT_TRUE(flush_all());
        EXPECT_EQ(StoreValue::parse(read(path)), (StoreValue{{"fresh", true}}));
        EXPECT_EQ(read(aside), c.text);
    }
}

TEST_F(JsonStoreTest, BlankFileIsAnEmptyStoreWithNothingMovedAside) {
    auto path = dir / "blank.json";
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
    EXPECT_FALSE(lumova::shell::parse_json_checking_duplicates("{\"a\":").has_value());
}

TEST_F(JsonStoreTest, AtomicWriteReplacesContentAndCreatesTheFolder) {
    auto path = dir / "new" / "file.txt";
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
    EXPECT_NE(blocked.error().find("impossible"), std::string::npos);
}

TEST_F(JsonStoreTest, ConcurrentWritersAllLand) {
    auto path = dir / "threads.json";
    auto store = open_store(path);
    ASSERT_TRUE(store);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                (*store)->set("k" + std::to_string(t), i);
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    ASSERT_TRUE(flush_all());
    auto back = StoreValue::parse(read(path));
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(back["k" + std::to_string(t)], 199);
    }
}

}  // namespace
