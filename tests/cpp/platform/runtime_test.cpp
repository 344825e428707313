#include "platform/runtime.h"
#include "block_on.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace ts {
namespace {

TEST(RunBlockingOrFail, AnswersTheJobsResultOrTheContextOfItsException) {
  Runtime runtime(2, 2);
  auto ok = testing::block_on(runtime, run_blocking_or_fail(runtime, "Lettura interrotta: ", [] {
                                return Result<int>(7);
                              }));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, 7);

  auto failed =
      testing::block_on(runtime, run_blocking_or_fail(runtime, "Lettura interrotta: ", [] {
                          return Result<int>(fail("Documento non leggibile"));
                        }));
  EXPECT_EQ(failed.error(), "Documento non leggibile");

  auto thrown = testing::block_on(
      runtime, run_blocking_or_fail(runtime, "Lettura interrotta: ", []() -> Result<int> {
        throw std::runtime_error("memoria esaurita");
      }));
  EXPECT_EQ(thrown.error(), "Lettura interrotta: memoria esaurita");

  auto odd = testing::block_on(
      runtime,
      run_blocking_or_fail(runtime, "Verifica interrotta: ", []() -> Result<int> { throw 42; }));
  EXPECT_EQ(odd.error(), "Verifica interrotta: attivita' terminata in modo anomalo");
}

}  // namespace
}  // namespace ts
