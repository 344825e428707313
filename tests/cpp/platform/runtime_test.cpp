#include "platform/runtime.h"
#include "block_on.h"

#include <gtest/gtest.h>

#include <future>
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

// The threads are created in the background: work handed over at once still runs, on both the task
// threads and the blocking pool, and a runtime stopped while its threads are being made ends
// cleanly.
TEST(Runtime, TakesWorkAtOnceAndStopsWhileItsThreadsAreBeingMade) {
  for (int round = 0; round < 20; ++round) {
    Runtime runtime(4, 16);
    std::promise<int> task, blocking;
    asio::post(runtime.io(), [&task] { task.set_value(1); });
    asio::post(runtime.blocking_pool(), [&blocking] { blocking.set_value(2); });
    EXPECT_EQ(task.get_future().get(), 1);
    EXPECT_EQ(blocking.get_future().get(), 2);
  }
  // Stopped at once, before the starter is through: must neither hang nor touch a thread twice.
  for (int round = 0; round < 20; ++round) {
    Runtime runtime(8, 64);
    runtime.shutdown();
  }
}

}  // namespace
}  // namespace ts
