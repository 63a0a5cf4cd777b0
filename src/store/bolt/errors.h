// Error texts of the data file engine. They reach the console and the endpoints
// verbatim, so they are kept exactly as written here.
#pragma once

namespace wm::store::bolt {

inline constexpr const char kErrInvalid[] = "invalid database";
inline constexpr const char kErrVersionMismatch[] = "version mismatch";
inline constexpr const char kErrChecksum[] = "checksum error";
inline constexpr const char kErrFileTooSmall[] = "file size too small";
inline constexpr const char kErrKeyRequired[] = "key required";
inline constexpr const char kErrKeyTooLarge[] = "key too large";
inline constexpr const char kErrValueTooLarge[] = "value too large";
inline constexpr const char kErrBucketNameRequired[] = "bucket name required";
inline constexpr const char kErrBucketExists[] = "bucket already exists";
inline constexpr const char kErrBucketNotFound[] = "bucket not found";
inline constexpr const char kErrIncompatibleValue[] = "incompatible value";
inline constexpr const char kErrTxNotWritable[] = "tx not writable";
inline constexpr const char kErrTxClosed[] = "tx closed";
inline constexpr const char kErrDatabaseNotOpen[] = "database not open";

}  // namespace wm::store::bolt
