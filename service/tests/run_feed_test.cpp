// The in-memory feed of runs in progress: a follower gets exactly the frames after its cursor, is sent to
// the database when the feed no longer holds the next frame, and a run's log lives exactly as long as the
// run is in progress or followed.
#include "chat/run_feed.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tavrin::service {
namespace {

// The number is repeated inside the data, so a test can tell from the payload alone which frame it
// got.
FeedFrame frame(int64_t seq) {
  return {seq, "chat.token", "{\"n\":" + std::to_string(seq) + "}", "2026-01-01T00:00:00.000Z", seq};
}

std::vector<int64_t> seqs(const RunFeed::Read& read) {
  std::vector<int64_t> out;
  for (const auto& f : read.frames) out.push_back(f->seq);
  return out;
}

// The cursor is the last frame already seen, so reading starts one after it: cursor 1 with limit 2
// gives 2 and 3. A cursor at the end, or past it like 9, gives no frames but still counts as
// covered.
TEST(RunFeed, AFollowerReadsTheFramesAfterItsCursor) {
  RunFeed feed;
  feed.open("run_a", frame(1));
  for (int64_t seq = 2; seq <= 5; ++seq) feed.publish("run_a", frame(seq), false);
  const auto follower = feed.follow("run_a");
  ASSERT_TRUE(follower.in_memory());
  struct Case {
    int64_t cursor;
    size_t limit;
    std::vector<int64_t> expected;
  };
  for (const auto& c : {Case{0, 100, {1, 2, 3, 4, 5}}, Case{3, 100, {4, 5}}, Case{1, 2, {2, 3}},
                        Case{5, 100, {}}, Case{9, 100, {}}}) {
    const auto read = follower.after(c.cursor, c.limit);
    EXPECT_TRUE(read.covered) << "cursor " << c.cursor;
    EXPECT_EQ(seqs(read), c.expected) << "cursor " << c.cursor;
    EXPECT_FALSE(read.ended);
  }
  EXPECT_EQ(follower.after(0, 1).frames.front()->data, "{\"n\":1}");
}

TEST(RunFeed, AStreamBehindWhatTheFeedKeepsIsSentToTheDatabase) {
  RunFeed feed;
  feed.open("run_a", frame(1));
  // Ten more frames than the feed keeps, so frames 1 to 10 are dropped and 11 is the oldest held.
  // Cursor 9 needs frame 10 and is not covered; cursor 10 needs 11 and is.
  const int64_t last = static_cast<int64_t>(RunFeed::kKeptFrames) + 10;
  for (int64_t seq = 2; seq <= last; ++seq) feed.publish("run_a", frame(seq), false);
  const auto follower = feed.follow("run_a");
  EXPECT_FALSE(follower.after(0, 10).covered);
  EXPECT_FALSE(follower.after(9, 10).covered);
  const auto read = follower.after(10, 10);
  ASSERT_TRUE(read.covered);
  EXPECT_EQ(read.frames.front()->seq, 11);
}

TEST(RunFeed, AGapInPublishedFramesIsNeverHandedOverAsConsecutive) {
  RunFeed feed;
  feed.open("run_a", frame(1));
  feed.publish("run_a", frame(2), false);
  feed.publish("run_a", frame(4), false);
  const auto follower = feed.follow("run_a");
  EXPECT_FALSE(follower.after(0, 10).covered) << "frames 1-3 are no longer all held";
  // Cursor 3 needs only frame 4, which is held, so the gap before it does not matter.
  EXPECT_EQ(seqs(follower.after(3, 10)), std::vector<int64_t>{4});
}

TEST(RunFeed, ALogLivesWhileTheRunIsInProgressOrFollowed) {
  RunFeed feed;
  feed.open("run_a", frame(1));
  feed.open("run_b", frame(1));
  EXPECT_FALSE(feed.follow("run_unknown").in_memory());
  {
    // The inner scope matters: the follower's end is what lets go of the finished run's log.
    const auto follower = feed.follow("run_a");
    // The last argument marks this frame as the run's final one.
    feed.publish("run_a", frame(2), true);
    EXPECT_EQ(feed.held_runs(), 2u) << "still followed";
    const auto read = follower.after(1, 10);
    EXPECT_EQ(seqs(read), std::vector<int64_t>{2});
    EXPECT_TRUE(read.ended);
    // Ended means the reader has reached the final frame, not merely that the run is over. With
    // limit 1, frame 2 is still to come.
    EXPECT_FALSE(follower.after(0, 1).ended) << "frames remain after the first";
  }
  // The one left is run_b, which is still in progress.
  EXPECT_EQ(feed.held_runs(), 1u) << "ended and no longer followed";
  feed.publish("run_b", frame(2), true);
  EXPECT_EQ(feed.held_runs(), 0u) << "ended with nobody following";
  EXPECT_FALSE(feed.follow("run_b").in_memory());

  feed.open("run_c", frame(1));
  // Ends the run without publishing a final frame.
  feed.end("run_c");
  EXPECT_EQ(feed.held_runs(), 0u) << "a run whose writes failed is dropped too";
}

TEST(RunFeed, AWaitingFollowerWakesOnAFrameAndOnStop) {
  RunFeed feed;
  feed.open("run_a", frame(1));
  const auto follower = feed.follow("run_a");
  // The version is taken before the publisher starts. If the frame lands before the wait begins,
  // the version already differs and the wait returns at once instead of missing the wakeup.
  const auto seen = follower.after(1, 10).version;
  std::thread publisher([&] { feed.publish("run_a", frame(2), false); });
  // Without the wakeup this waits the whole (very long) timeout and the test runs out of time.
  follower.wait_for_change(seen, std::chrono::hours(1));
  publisher.join();
  EXPECT_EQ(seqs(follower.after(1, 10)), std::vector<int64_t>{2});

  // Taken again after frame 2, because the older version would end the wait without any stop.
  const auto now = follower.after(2, 10).version;
  std::thread stopper([&] { feed.stop(); });
  follower.wait_for_change(now, std::chrono::hours(1));
  stopper.join();
}

}  // namespace
}  // namespace tavrin::service
