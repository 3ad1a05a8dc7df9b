#pragma once
// Every profile write goes through the verified frame of
// checked_profile_write.h. This header stays for the files that take the
// generation limit from it; the limit and the row's generation read are in
// profile_generation.h.

#include "profile/store/database/profile_generation.h"
