// The file-system requests that IPC messages carry, with one writer and one reader.
// The service only passes them through its reader and writer; it performs none of them.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "service/src/ipc/value_codec.h"

namespace ipc {

// A tagged union; the order of the alternatives is the variant index. Every alternative
// but SendConfirm is a record whose members are written in the order of `fields()`.
struct FS {
    // Has the same members as ReadDir, so the variant index, and with it the name in the JSON, is
    // all that tells the two apart.
    struct ReadEmptyDirs {
        std::string dir;
        bool include_hidden = false;
        bool operator==(const ReadEmptyDirs &) const = default;
        // Pairs each JSON name with the member it stands for. A member added to a record must be
        // listed here too, or it stays outside what is written and read, although the defaulted
        // comparison picks it up by itself.
        static constexpr auto fields() {
            return std::tuple{Field{"dir", &ReadEmptyDirs::dir}, Field{"include_hidden", &ReadEmptyDirs::include_hidden}};
        }
    };
    struct ReadDir {
        std::string dir;
        bool include_hidden = false;
        bool operator==(const ReadDir &) const = default;
        static constexpr auto fields() {
            return std::tuple{Field{"dir", &ReadDir::dir}, Field{"include_hidden", &ReadDir::include_hidden}};
        }
    };
    struct RemoveDir {
        std::string path;
        std::int32_t id = 0;
        bool recursive = false;
        bool operator==(const RemoveDir &) const = default;
        static constexpr auto fields() {
            // The path goes before the id here, the other way round from Rename; the order is each
            // record's own and shows in the written JSON.
            return std::tuple{Field{"path", &RemoveDir::path}, Field{"id", &RemoveDir::id},
                              Field{"recursive", &RemoveDir::recursive}};
        }
    };
    struct RemoveFile {
        std::string path;
        std::int32_t id = 0;
        std::int32_t file_num = 0;
        bool operator==(const RemoveFile &) const = default;
        static constexpr auto fields() {
            return std::tuple{Field{"path", &RemoveFile::path}, Field{"id", &RemoveFile::id},
                              Field{"file_num", &RemoveFile::file_num}};
        }
    };
    struct CreateDir {
        std::string path;
        std::int32_t id = 0;
        bool operator==(const CreateDir &) const = default;
        static constexpr auto fields() {
            return std::tuple{Field{"path", &CreateDir::path}, Field{"id", &CreateDir::id}};
        }
    };
    struct NewWrite {
        std::string path;
        std::int32_t id = 0;
        std::int32_t file_num = 0;
        std::vector<std::pair<std::string, std::uint64_t>> files;  // name and size of each file
        bool overwrite_detection = false;
        // A number of its own: nothing in this record ties it to the sizes in files. It needs 64
        // bits, as two files of 3000000000 bytes make 6000000000, above the unsigned 32-bit limit
        // of 4294967295.
        std::uint64_t total_size = 0;
        std::int32_t conn_id = 0;
        bool operator==(const NewWrite &) const = default;
        static constexpr auto fields() {
            return std::tuple{Field{"path", &NewWrite::path},
                              Field{"id", &NewWrite::id},
                              Field{"file_num", &NewWrite::file_num},
                              Field{"files", &NewWrite::files},
                              Field{"overwrite_detection", &NewWrite::overwrite_detection},
                              Field{"total_size", &NewWrite::total_size},
                              Field{"conn_id", &NewWrite::conn_id}};
        }
    };
    struct CancelWrite {
        std::int32_t id = 0;
        bool operator==(const CancelWrite &) const = default;
        static constexpr auto fields() { return std::tuple{Field{"id", &CancelWrite::id}}; }
    };
    struct WriteBlock {
        std::int32_t id = 0;
        std::int32_t file_num = 0;
        // Blob and Bytes are read by different rules, so changing this type changes which JSON
        // forms are accepted.
        Blob data;
        bool compressed = false;
        bool operator==(const WriteBlock &) const = default;
        static constexpr auto fields() {
            return std::tuple{Field{"id", &WriteBlock::id}, Field{"file_num", &WriteBlock::file_num},
                              Field{"data", &WriteBlock::data}, Field{"compressed", &WriteBlock::compressed}};
        }
    };
    struct WriteDone {
        std::int32_t id = 0;
        std::int32_t file_num = 0;
        bool operator==(const WriteDone &) const = default;
        static constexpr auto fields() {
            return std::tuple{Field{"id", &WriteDone::id}, Field{"file_num", &WriteDone::file_num}};
        }
    };
    struct WriteError {
        std::int32_t id = 0;
        std::int32_t file_num = 0;
        std::string err;
        bool operator==(const WriteError &) const = default;
        static constexpr auto fields() {
            return std::tuple{Field{"id", &WriteError::id}, Field{"file_num", &WriteError::file_num},
                              Field{"err", &WriteError::err}};
        }
    };
    struct WriteOffset {
        std::int32_t id = 0;
        std::int32_t file_num = 0;
        // Unsigned, unlike id and file_num beside it: it runs from 0 to 4294967295 and has no
        // negative value to mark absence.
        std::uint32_t offset_blk = 0;
        bool operator==(const WriteOffset &) const = default;
        static constexpr auto fields() {
            return std::tuple{Field{"id", &WriteOffset::id}, Field{"file_num", &WriteOffset::file_num},
                              Field{"offset_blk", &WriteOffset::offset_blk}};
        }
    };
    struct CheckDigest {
        std::int32_t id = 0;
        std::int32_t file_num = 0;
        std::uint64_t file_size = 0;
        std::uint64_t last_modified = 0;
        bool is_upload = false;
        bool is_resume = false;
        bool operator==(const CheckDigest &) const = default;
        static constexpr auto fields() {
            return std::tuple{Field{"id", &CheckDigest::id},
                              Field{"file_num", &CheckDigest::file_num},
                              Field{"file_size", &CheckDigest::file_size},
                              Field{"last_modified", &CheckDigest::last_modified},
                              Field{"is_upload", &CheckDigest::is_upload},
                              Field{"is_resume", &CheckDigest::is_resume}};
        }
    };
    // Unlike WriteBlock's data, these bytes read from an array only.
    struct SendConfirm {
        // There is no fields() in this struct, so no JSON member name is declared for the bytes.
        Bytes value;
        bool operator==(const SendConfirm &) const = default;
    };
    struct Rename {
        std::int32_t id = 0;
        std::string path;
        std::string new_name;
        bool operator==(const Rename &) const = default;
        static constexpr auto fields() {
            return std::tuple{Field{"id", &Rename::id}, Field{"path", &Rename::path},
                              Field{"new_name", &Rename::new_name}};
        }
    };

    // Index 0 is ReadEmptyDirs and 13 is Rename, matching kFsNames in fs_records.cpp. A new
    // alternative needs its name at the same position there. Swapping two entries on one side only
    // still compiles, since the counts agree, but would write one request under the name of
    // another. A default-constructed FS holds ReadEmptyDirs with an empty dir.
    std::variant<ReadEmptyDirs, ReadDir, RemoveDir, RemoveFile, CreateDir, NewWrite, CancelWrite, WriteBlock,
                 WriteDone, WriteError, WriteOffset, CheckDigest, SendConfirm, Rename>
        value;
    // The held alternative counts too, so a ReadDir and a ReadEmptyDirs with equal members are
    // still unequal.
    bool operator==(const FS &) const = default;
};

Json write_json(const FS &fs);
// A failure comes back as the inner error with "FS" added as context. The held flag goes unchanged
// to the tagged-union reader; a direct caller gets false unless it says otherwise.
Result<FS> read_fs(const Json &value, bool held = false);

// Lets code that works through Codec handle an FS like its other value types. The specialisation
// must be declared before anything uses Codec<FS>, or the program is ill-formed.
template <>
struct Codec<FS> {
    static Json write(const FS &fs) { return write_json(fs); }
    // There is no default for held here, so the calling reader has to decide, and its choice is
    // passed on.
    static Result<FS> read(const Json &value, bool held) { return read_fs(value, held); }
};

}  // namespace ipc
