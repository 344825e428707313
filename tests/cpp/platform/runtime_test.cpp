#include "platform/runtime.h"
#include "block_on.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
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
    runtime.post_blocking([&blocking] { blocking.set_value(2); });
    EXPECT_EQ(task.get_future().get(), 1);
    EXPECT_EQ(blocking.get_future().get(), 2);
  }
  // Stopped at once, before the starter is through: must neither hang nor touch a thread twice.
  for (int round = 0; round < 20; ++round) {
    Runtime runtime(8, 64);
    runtime.shutdown();
  }
}

// Blocking threads are made as work comes: jobs that can only end together all get a thread of
// their own up to the limit, and beyond it the rest wait for a thread and still all run.
TEST(Runtime, BlockingThreadsAreMadeAsWorkNeedsThemUpToTheLimit) {
  for (const auto& [limit, jobs] : {std::pair{8u, 8}, std::pair{3u, 9}}) {
    Runtime runtime(1, limit);
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0, most = 0, done = 0;
    for (int i = 0; i < jobs; ++i) {
      runtime.post_blocking([&] {
        std::unique_lock lock(mutex);
        most = std::max(most, ++running);
        changed.notify_all();
        // Each job holds its thread until as many jobs as there can be threads run at once.
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return most >= int(limit); });
        --running;
        ++done;
        changed.notify_all();
      });
    }
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return done == jobs; }));
    EXPECT_EQ(most, int(limit)) << "limit " << limit;
  }
}

}  // namespace
}  // namespace ts
