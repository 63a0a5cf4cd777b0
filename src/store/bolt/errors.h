// Error texts of the data file engine, each with its code. The texts reach the
// console and the endpoints verbatim, so they are kept exactly as written here.
#pragma once

#include "base/result.h"

namespace wm::store::bolt {

using base::ErrorCode;
using base::ErrorText;

inline constexpr ErrorText kErrInvalid{ErrorCode::kCorrupt, "invalid database"};
inline constexpr ErrorText kErrVersionMismatch{ErrorCode::kIncompatible, "version mismatch"};
inline constexpr ErrorText kErrChecksum{ErrorCode::kCorrupt, "checksum error"};
inline constexpr ErrorText kErrFileTooSmall{ErrorCode::kCorrupt, "file size too small"};
inline constexpr ErrorText kErrKeyRequired{ErrorCode::kInvalidArgument, "key required"};
inline constexpr ErrorText kErrKeyTooLarge{ErrorCode::kLimit, "key too large"};
inline constexpr ErrorText kErrValueTooLarge{ErrorCode::kLimit, "value too large"};
inline constexpr ErrorText kErrBucketNameRequired{ErrorCode::kInvalidArgument, "bucket name required"};
inline constexpr ErrorText kErrBucketExists{ErrorCode::kAlreadyExists, "bucket already exists"};
inline constexpr ErrorText kErrBucketNotFound{ErrorCode::kNotFound, "bucket not found"};
inline constexpr ErrorText kErrIncompatibleValue{ErrorCode::kIncompatible, "incompatible value"};
inline constexpr ErrorText kErrTxNotWritable{ErrorCode::kFailedPrecondition, "tx not writable"};
inline constexpr ErrorText kErrTxClosed{ErrorCode::kFailedPrecondition, "tx closed"};
inline constexpr ErrorText kErrDatabaseNotOpen{ErrorCode::kFailedPrecondition, "database not open"};

}  // namespace wm::store::bolt
