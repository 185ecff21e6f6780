#pragma once
// Compound files written byte by byte, for directories no library would write: very long sibling
// chains, many storages whose streams share one sector chain. Version 3 (512-byte sectors), no
// mini stream: every stream of data is at least 4096 bytes or empty.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace lumova::testing {

struct RawEntry {
    static constexpr std::uint32_t none = 0xFFFFFFFF;
    std::u16string name;
    std::uint8_t type = 2;  // 1 storage, 2 stream, 5 root
    std::uint32_t left = none, right = none, child = none;
    std::uint32_t start = 0xFFFFFFFE;  // end of chain: no sectors
    std::uint32_t size = 0;
};

// The file: `data` (a multiple of 512 bytes) as one chain from sector 0, then the directory, then
// the allocation table. Entry 0 must be the root.
inline std::string raw_compound_file(const std::vector<RawEntry>& entries,
                                     const std::string& data) {
    constexpr std::uint32_t end_of_chain = 0xFFFFFFFE, fat_sector = 0xFFFFFFFD,
                            free_sector = 0xFFFFFFFF;
    auto put = [](std::string& out, std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
    };
    const std::uint32_t data_sectors = std::uint32_t(data.size() / 512);
    const std::uint32_t dir_sectors = std::uint32_t((entries.size() + 3) / 4);
    std::uint32_t fat_sectors = 1;
    while ((data_sectors + dir_sectors + fat_sectors + 127) / 128 > fat_sectors) ++fat_sectors;
    const std::uint32_t dir_start = data_sectors, fat_start = data_sectors + dir_sectors;

    std::string out;
    out += std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    out.append(16, '\0');
    put(out, 0x003E, 2);
    put(out, 3, 2);
    put(out, 0xFFFE, 2);
    put(out, 9, 2);
    put(out, 6, 2);
    out.append(6, '\0');
    put(out, 0, 4);  // directory sectors (version 3)
    put(out, fat_sectors, 4);
    put(out, dir_start, 4);
    put(out, 0, 4);
    put(out, 4096, 4);
    put(out, end_of_chain, 4);  // mini allocation table
    put(out, 0, 4);
    put(out, end_of_chain, 4);  // further allocation-table sectors
    put(out, 0, 4);
    for (std::uint32_t i = 0; i < 109; ++i)
        put(out, i < fat_sectors ? fat_start + i : free_sector, 4);

    out += data;
    for (const RawEntry& e : entries) {
        std::string name(64, '\0');
        for (std::size_t i = 0; i < e.name.size() && i < 31; ++i) {
            name[2 * i] = char(e.name[i] & 0xFF);
            name[2 * i + 1] = char(e.name[i] >> 8);
        }
        out += name;
        put(out, (std::min<std::size_t>(e.name.size(), 31) + 1) * 2, 2);
        out.push_back(char(e.type));
        out.push_back(1);  // black
        put(out, e.left, 4);
        put(out, e.right, 4);
        put(out, e.child, 4);
        out.append(16 + 4 + 8 + 8, '\0');
        put(out, e.start, 4);
        put(out, e.size, 8);
    }
    out.append(std::size_t(dir_sectors) * 4 * 128 - entries.size() * 128, '\0');
    std::string fat;
    for (std::uint32_t s = 0; s < data_sectors; ++s)
        put(fat, s + 1 == data_sectors ? end_of_chain : s + 1, 4);
    for (std::uint32_t s = 0; s < dir_sectors; ++s)
        put(fat, s + 1 == dir_sectors ? end_of_chain : dir_start + s + 1, 4);
    for (std::uint32_t s = 0; s < fat_sectors; ++s) put(fat, fat_sector, 4);
    fat.resize(std::size_t(fat_sectors) * 512, '\xFF');
    out += fat;
    return out;
}

// Entries first..last-1 (already in name order) as a balanced tree of siblings; its top.
inline std::uint32_t balanced_siblings(std::vector<RawEntry>& entries, std::uint32_t first,
                                       std::uint32_t last) {
    if (first >= last) return RawEntry::none;
    const std::uint32_t middle = first + (last - first) / 2;
    entries[middle].left = balanced_siblings(entries, first, middle);
    entries[middle].right = balanced_siblings(entries, middle + 1, last);
    return middle;
}

// A name of fixed length, so that numeric order is the directory's name order.
inline std::u16string numbered_name(const char* prefix, std::uint32_t n) {
    char text[40];
    std::snprintf(text, sizeof text, "%s%08X", prefix, n);
    std::u16string out;
    for (const char* c = text; *c; ++c) out.push_back(char16_t(*c));
    return out;
}

// A message of `count` empty streams under the root, each the right sibling of the one before.
inline std::string msg_with_sibling_chain(std::uint32_t count) {
    std::vector<RawEntry> entries(count + 1);
    entries[0] = RawEntry{u"Root Entry", 5};
    entries[0].child = 1;
    for (std::uint32_t i = 1; i <= count; ++i) {
        entries[i].name = numbered_name("s", i);
        if (i < count) entries[i].right = i + 1;
    }
    return raw_compound_file(entries, {});
}

// A message of `count` empty streams under the root, as a balanced tree.
inline std::string msg_with_balanced_directory(std::uint32_t count) {
    std::vector<RawEntry> entries(count + 1);
    entries[0] = RawEntry{u"Root Entry", 5};
    for (std::uint32_t i = 1; i <= count; ++i) entries[i].name = numbered_name("s", i);
    entries[0].child = balanced_siblings(entries, 1, count + 1);
    return raw_compound_file(entries, {});
}

// A message whose subject and the long names of `storages` attachments all read one chain of
// `chain_bytes` (UTF-16LE, a CJK ideograph repeated: three bytes of UTF-8 each).
inline std::string msg_with_shared_name_chain(std::uint32_t storages, std::uint32_t chain_bytes) {
    std::string data;
    data.reserve(chain_bytes);
    while (data.size() < chain_bytes) data += std::string("\x00\x4E", 2);
    std::vector<RawEntry> entries;
    entries.push_back(RawEntry{u"Root Entry", 5});
    RawEntry subject{u"__substg1.0_0037001F", 2};
    subject.start = 0;
    subject.size = 4096;
    entries.push_back(subject);
    for (std::uint32_t i = 0; i < storages; ++i) {
        RawEntry storage{numbered_name("__attach_version1.0_#", i), 1};
        RawEntry name{u"__substg1.0_3707001F", 2};
        name.start = 0;
        name.size = chain_bytes;
        storage.child = std::uint32_t(entries.size() + 1);
        entries.push_back(storage);
        entries.push_back(name);
    }
    // The root's children in name order (shorter names first): the subject, then the storages,
    // linked as a balanced tree over their positions.
    std::vector<std::uint32_t> order{1};
    for (std::uint32_t i = 0; i < storages; ++i) order.push_back(2 + 2 * i);
    auto link = [&](auto&& self, std::size_t first, std::size_t last) -> std::uint32_t {
        if (first >= last) return RawEntry::none;
        const std::size_t middle = first + (last - first) / 2;
        RawEntry& e = entries[order[middle]];
        e.left = self(self, first, middle);
        e.right = self(self, middle + 1, last);
        return order[middle];
    };
    entries[0].child = link(link, 0, order.size());
    return raw_compound_file(entries, data);
}

}  // namespace lumova::testing
