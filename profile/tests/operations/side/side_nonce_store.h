#pragma once
// The nonce store a side-operations test opens beside its profile, apart
// from the fixture so that only the tests that hold one need the store.

#include <gtest/gtest.h>

#include <string>

#include "profile/nonce_store/nonce_store.h"
#include "profile/tests/operations/side/side_operations_fixture.h"
