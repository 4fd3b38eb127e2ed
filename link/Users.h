// User names of user ids, for messages and records.
#pragma once

#include <sys/types.h>

#include <string>

namespace users {

// The name of user `uid`, or its number when it has none.
std::string name(uid_t uid);

}  // namespace users
