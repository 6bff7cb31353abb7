#include "BillZip.h"

#include <memory>

#include <zip.h>

#include "Charset.h"
#include "Error.h"

namespace f2fpay {
namespace {

struct TZipCloser {
    void operator()(zip_t* archive) const noexcept { zip_discard(archive); }
};
using TZipHandle = std::unique_ptr<zip_t, TZipCloser>;

struct TZipFileCloser {
    void operator()(zip_file_t* file) const noexcept { zip_fclose(file); }
};
using TZipFileHandle = std::unique_ptr<zip_file_t, TZipFileCloser>;

struct TSourceFreer {
    void operator()(zip_source_t* source) const noexcept { zip_source_free(source); }
};
using TSourceHandle = std::unique_ptr<zip_source_t, TSourceFreer>;

constexpr time_t kFixedTime = 1451606400; // 2016-01-01 00:00:00 UTC

[[noreturn]] void Fail(const std::string& what) {
    throw EAliPayError("the bill archive " + what, TErrorKind::Other);
}

std::string ErrorText(zip_error_t* error) {
    const std::string text = zip_error_strerror(error);
    zip_error_fini(error);
    return text;
}

std::string EntryName(zip_t* archive, zip_uint64_t index) {
    const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
    if (raw == nullptr) {
        return {};
    }
    const std::string bytes = raw;
    return IsValidUtf8(bytes) ? bytes : GbkToUtf8(bytes);
}

} // namespace

void ReadZipEntries(std::string_view zip, const TZipLimits& limits, const TZipSink& sink) {
    zip_error_t error;
    zip_error_init(&error);
    TSourceHandle source(zip_source_buffer_create(zip.data(), zip.size(), 0, &error));
    if (!source) {
        Fail("cannot be read: " + ErrorText(&error));
    }
    TZipHandle archive(zip_open_from_source(source.get(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
    if (!archive) {
        Fail("is not a zip archive or is cut short: " + ErrorText(&error));
    }
    zip_source_keep(source.get()); // the archive holds it now; the handle's free only drops a reference
    zip_error_fini(&error);
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count < 0 || static_cast<std::uint64_t>(count) > limits.max_entries) {
        Fail("holds " + std::to_string(count) + " entries, more than " + std::to_string(limits.max_entries));
    }
    std::uint64_t inflated = 0;
    std::string buffer(1 << 16, '\0');
    for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
        const std::string name = EntryName(archive.get(), index);
        if (name.empty() || name.back() == '/') {
            continue; // a folder
        }
        zip_stat_t stat;
        if (zip_stat_index(archive.get(), index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) &&
            stat.size > limits.max_inflated - inflated) {
            Fail("entry " + name + " inflates to " + std::to_string(stat.size) + " bytes, past the cap of " +
                 std::to_string(limits.max_inflated));
        }
        TZipFileHandle file(zip_fopen_index(archive.get(), index, 0));
        if (!file) {
            Fail("entry " + name + " cannot be opened: " + zip_strerror(archive.get()));
        }
        for (;;) {
            const zip_int64_t got = zip_fread(file.get(), buffer.data(), buffer.size());
            if (got < 0) {
                Fail("entry " + name + " is damaged: " + zip_file_strerror(file.get()));
            }
            if (got == 0) {
                break;
            }
            inflated += static_cast<std::uint64_t>(got);
            if (inflated > limits.max_inflated) {
                Fail("entry " + name + " inflates past the cap of " + std::to_string(limits.max_inflated) + " bytes");
            }
            sink(name, std::string_view(buffer.data(), static_cast<std::size_t>(got)), false);
        }
        sink(name, {}, true);
    }
}

std::string WriteZip(const std::vector<std::pair<std::string, std::string>>& entries) {
    zip_error_t error;
    zip_error_init(&error);
    TSourceHandle target(zip_source_buffer_create(nullptr, 0, 0, &error));
    if (!target) {
        throw EAliPayError("zip: " + ErrorText(&error));
    }
    TZipHandle archive(zip_open_from_source(target.get(), ZIP_TRUNCATE, &error));
    if (!archive) {
        throw EAliPayError("zip: " + ErrorText(&error));
    }
    zip_source_keep(target.get());
    zip_error_fini(&error);
    for (const auto& [name, bytes] : entries) {
        zip_source_t* data = zip_source_buffer(archive.get(), bytes.data(), bytes.size(), 0);
        const zip_int64_t index =
            data == nullptr ? -1 : zip_file_add(archive.get(), name.c_str(), data, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(data);
            throw EAliPayError(std::string("zip: ") + zip_strerror(archive.get()));
        }
        // One fixed time for every entry, so that the same entries give the same bytes.
        zip_file_set_mtime(archive.get(), static_cast<zip_uint64_t>(index), kFixedTime, 0);
    }
    if (zip_close(archive.get()) != 0) {
        throw EAliPayError(std::string("zip: ") + zip_strerror(archive.get()));
    }
    static_cast<void>(archive.release()); // zip_close freed it
    std::string out;
    if (zip_source_open(target.get()) != 0) {
        throw EAliPayError("zip: cannot read the written archive");
    }
    char chunk[1 << 16];
    for (zip_int64_t got; (got = zip_source_read(target.get(), chunk, sizeof chunk)) > 0;) {
        out.append(chunk, static_cast<std::size_t>(got));
    }
    zip_source_close(target.get());
    return out;
}

} // namespace f2fpay
