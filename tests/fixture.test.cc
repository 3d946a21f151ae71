// SPDX-License-Identifier: BSD-2-Clause
// The bundled stream is what its script makes: anyone can remake it, and
// the expected outputs beside it belong to it.

#include <gtest/gtest.h>

#include "tests/Streams.hh"

using velk::dvbemu::test::readFile;
using velk::dvbemu::test::run;
using velk::dvbemu::test::TempDir;

TEST(Fixture, DemoStreamIsReproducible)
{
    TempDir dir;
    auto r = run({FIXTURES "/make-demo", dir.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    for (char const * name : {"demo.ts", "demo.sections", "demo.dvr"})
        EXPECT_EQ(readFile(dir / name), readFile(std::string(FIXTURES "/") + name)) << name;
}
