// The entry the pages see, the store, and copied file lists.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "documents/file_list.hpp"
#include "inputs/store.hpp"
#include "inputs/support.hpp"
#include "util/encoding.hpp"

namespace lumova::inputs {
namespace {

using namespace testing;

// Lines may end in a carriage return, and those starting with # are skipped.
TEST(FileUriList, ReadsEscapesCommentsAndCarriageReturns) {
    Folder dir;
    const std::string path = dir.put("a b.txt", "x");
    std::string uri = "file://" + dir.root.string() + "/a%20b.txt";
    auto got = documents::parse_file_uri_list(uri + "\r\n# commentaire\r\n");
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, std::vector<std::string>{path});
    // "%zz" is no hexadecimal escape, so it stays as written and the file of that name is found.
    const std::string odd = dir.put("100%zz.txt", "x");
    got = documents::parse_file_uri_list("file://" + odd);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->front(), odd);
    // A plain path works without the file: scheme, and quotes around it are dropped even when
    // their number differs at the two ends.
    got = documents::parse_file_uri_list("\"\"" + path + "\"");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->front(), path);
}

// The list is taken whole or not at all: a good first line does not save a bad second one. Fifty
// lines are the limit, and repeated paths count each time and are kept.
TEST(FileUriList, OneBadLineOrTooManyLinesGivesNothing) {
    Folder dir;
    const std::string f = dir.put("f.txt", "x");
    std::string fifty, fifty_one;
    for (int i = 0; i < 50; ++i) fifty += f + "\n";
    fifty_one = fifty + f + "\n";
    auto got = documents::parse_file_uri_list(fifty);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->size(), 50u);
    EXPECT_FALSE(documents::parse_file_uri_list(fifty_one));
    // In turn: a folder, an absent file, a relative path, a foreign host, then an escaped line
    // feed, carriage return and zero byte. Cut at that zero byte, the path would name the existing
    // f.txt, so the escape itself has to be refused. A list with no path in it gives nothing
    // either.
    const std::string bad[] = {f + "\n" + dir.root.string(),
                               f + "\n" + dir.path("absent"),
                               f + "\nf.txt",
                               "file://hote" + f,
                               "file://" + f + "%0a",
                               "file://" + f + "%0D",
                               "file://" + f + "%00.pdf",
                               "",
                               "# rien\n\n"};
    for (const auto& text : bad) EXPECT_FALSE(documents::parse_file_uri_list(text)) << text;
    ::mkfifo(dir.path("tube").c_str(), 0600);
    // The pipe exists but is not a regular file, and opening one for reading would wait for a
    // writer.
    EXPECT_FALSE(documents::parse_file_uri_list(dir.path("tube")));
}

// Files that failed or have no path are passed over: with X/a.doc unreadable, the folder comes
// from Devis/a.pdf. Only the folder's last name is given, and a file directly under the root or
// with a relative path yields none.
TEST(Entry, FolderFollowsTheFirstReadableFileWithAFolder) {
    CapturedFile pasted = image_file("", 10, 10);
    pasted.name = "Image copiée";
    struct Case {
        std::vector<CapturedFile> files;
        std::optional<std::string> folder;
    };
    const Case cases[] = {
        {{pasted, document_file("/home/u/Documents/a.pdf", "t")}, "Documents"},
        {{document_file("/a.pdf", "t")}, std::nullopt},
        {{failed_file("/home/u/X/a.doc"), failed_file("/b/c.xls")}, std::nullopt},
        {{failed_file("/home/u/X/a.doc"), document_file("/home/u/Devis/a.pdf", "t")}, "Devis"},
        {{document_file("a.txt", "t")}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(entry_folder(c.files), c.folder);
    // Case 2 holds only unreadable files, and even these are given a kind.
    const auto entry = describe_files(cases[2].files, EntrySource::Added);
    for (const auto& f : entry["files"]) EXPECT_EQ(f["kind"], "document");
}

TEST(Entry, SerializedEntryIsExact) {
    CapturedFile audio;
    audio.name = "note.m4a";
    audio.path = "/home/u/Réunions/note.m4a";
    audio.content = documents::FileContent{documents::Audio{std::nullopt, 59.5}};
    CapturedFile scan;
    scan.name = "scan.pdf";
    scan.path = "/home/u/Réunions/scan.pdf";
    scan.content = documents::FileContent{documents::Scan{{{1}, {2}}, "deux  mots\tici"}};
    std::vector<CapturedFile> files{document_file("/home/u/Réunions/cr.txt", "un deux  trois"),
                                    audio, scan, failed_file("/x/y.doc")};
    EXPECT_EQ(
        serialize_entry(describe_files(files, EntrySource::Clipboard)),
        R"({"source":"clipboard","files":[)"
        R"({"name":"cr.txt","kind":"document","words":3,"seconds":null,"pages":null,"thumbnail":null,"error":null,"errorDetail":null},)"
        R"({"name":"note.m4a","kind":"audio","words":0,"seconds":60,"pages":null,"thumbnail":null,"error":null,"errorDetail":null},)"
        R"({"name":"scan.pdf","kind":"scan","words":3,"seconds":null,"pages":2,"thumbnail":null,"error":null,"errorDetail":null},)"
        R"({"name":"y.doc","kind":"document","words":0,"seconds":null,"pages":null,"thumbnail":null,"error":"illisible","errorDetail":"x"}],)"
        R"("folder":"Réunions"})");
    EXPECT_EQ(serialize_entry(std::nullopt), "null");
}

// Proportions are kept while the picture grows or shrinks to a width of 120: 60 x 30 is doubled to
// 120 x 60, and 4000 x 1000 is divided down to 120 x 30.
TEST(Entry, ThumbnailsFitTheBoxAndEnlargeSmallPictures) {
    struct Case {
        std::uint32_t w, h, tw, th;
    };
    for (const Case c : {Case{60, 30, 120, 60}, Case{4000, 1000, 120, 30}}) {
        auto entry = describe_files({image_file("/p/i.jpg", c.w, c.h)}, EntrySource::Added);
        const std::string t = entry["files"][0]["thumbnail"];
        ASSERT_TRUE(t.starts_with("data:image/jpeg;base64,"));
        // 23 is the length of the "data:image/jpeg;base64," prefix checked above.
        auto jpeg = util::base64_decode(t.substr(23));
        ASSERT_TRUE(jpeg);
        auto pic = media::decode_picture(
            std::span(reinterpret_cast<const std::uint8_t*>(jpeg->data()), jpeg->size()));
        ASSERT_TRUE(pic);
        EXPECT_EQ(pic->width, c.tw);
        EXPECT_EQ(pic->height, c.th);
    }
    CapturedFile broken = image_file("/p/b.jpg", 1, 1);
    // These bytes are no JPEG; the file is still described, only without a thumbnail.
    std::get<documents::Image>(std::get<documents::FileContent>(broken.content)).jpeg = {1, 2, 3};
    auto entry = describe_files({broken}, EntrySource::Added);
    EXPECT_TRUE(entry["files"][0]["thumbnail"].is_null());
}

TEST(Store, WriteBackReachesTheFileWithThatPathAndNewEntriesStopOldTasks) {
    CapturedFile audio;
    audio.path = "/r/a.mp3";
    audio.content = documents::FileContent{documents::Audio{std::nullopt, 3}};
    set_inputs(Inputs{{audio}, EntrySource::Selection});
    // The transcript finds its file by path, and its three words then show in the description.
    set_audio_transcript("/r/a.mp3", "bonjour à tous");
    auto copy = get_inputs_copy();
    ASSERT_TRUE(copy.value);
    EXPECT_EQ(describe_inputs(*copy.value)["files"][0]["words"], 3);
    set_inputs(std::nullopt);
    // copy.entry identifies the entry that was just cleared, so a late change meant for it is
    // refused and the store stays empty.
    auto changed = change_inputs(copy.entry, [](std::optional<Inputs>& v) { v = Inputs{}; });
    EXPECT_FALSE(changed.applied);
    EXPECT_FALSE(get_inputs());
    // A picture has no text and leaves no extra blank line between its neighbours. With no text at
    // all the result is empty, not an empty string.
    EXPECT_EQ(join_entry_texts(
                  {document_file("/a", "un"), image_file("/b", 2, 2), document_file("/c", "deux")}),
              "un\n\ndeux");
    EXPECT_FALSE(join_entry_texts({image_file("/b", 2, 2)}));
}

}  // namespace
}  // namespace lumova::inputs
