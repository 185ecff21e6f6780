#pragma once
// Office documents and HTML pages to text. Each reader gives the text or a short reason (for the
// log only: the caller shows every failure of these readers as one unreadable-file failure).
// Texts are not normalised here, except where a format's layout needs it (slides, cells).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "extract/limits.hpp"

namespace lumova::extract {

// The named entry of the zip archive at `path`, as UTF-8 text.
std::expected<std::string, std::string> read_zip_entry_text(const std::string& path,
                                                            std::string_view entry,
                                                            ReadLimits limits = {});

// Word (docx, docm, dotx): the main document part.
std::expected<std::string, std::string> read_docx_text(const std::string& path,
                                                       ReadLimits limits = {});
// OpenDocument text: content.xml.
std::expected<std::string, std::string> read_odt_text(const std::string& path,
                                                      ReadLimits limits = {});
// PowerPoint (pptx, ppsx): "Diapositive N" blocks in slide-part order.
std::expected<std::string, std::string> read_pptx_text(const std::string& path,
                                                       ReadLimits limits = {});
// Excel (xlsx, xlsm): "Feuille N" blocks, cells separated by tabs.
std::expected<std::string, std::string> read_xlsx_text(const std::string& path,
                                                       ReadLimits limits = {});
// An HTML page's bytes: UTF-8, or the page's declared charset when the bytes are not UTF-8 (see
// `decode_html_page`). Fails only over the text limit.
std::expected<std::string, std::string> read_html_text(std::string_view bytes,
                                                       ReadLimits limits = {});

// N of an entry named "ppt/slides/slide" N ".xml" (N an unsigned 32-bit decimal number, a leading
// plus sign accepted), or nothing.
std::optional<std::uint32_t> pptx_slide_number(std::string_view entry);

// The column of an XLSX cell reference ("A1" → 1, "AA7" → 27), 0 without letters. References
// past the last column a sheet can have also give 0, so they are laid out as unreferenced cells.
std::uint32_t xlsx_column_number(std::string_view reference);
inline constexpr std::uint32_t xlsx_max_columns = 16384;

}  // namespace lumova::extract
