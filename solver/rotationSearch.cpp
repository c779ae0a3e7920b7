#include "solver/rotationSearch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "engine/monitor.h"
#include "engine/workers.h"
#include "geometry/angles.h"
#include "solver/candidateLists.h"
#include "solver/cubeLanes.h"

namespace cull {

namespace {

constexpr double kSqrt3 = 1.7320508075688772;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Rounding slack of the cube bound. The components of R x - y are computed
// with errors near 1e-15 (matrices from sin and cos, directions unit only to
// an ulp, cube centres rounded as they are halved and summed); these slacks
// are a thousand times that, and under a billionth of the chord of
// eps = 0.1 degree (1.7e-3), so they loosen no bound that matters.
constexpr double kChordSlack = 1e-12;
constexpr double kAngleSlack = 1e-12;

// True when every angle-axis vector of the cube is longer than pi. Such a
// vector r (never longer than sqrt(3) pi < 2 pi here) names the same rotation
// as r - 2 pi r/|r|, which is shorter than pi and lies in cubes that are kept.
bool beyondPi(double const* centre, double halfSide) {
  double nearestSq = 0.0;
  for (int a = 0; a < 3; ++a) {
    const double gap = std::fabs(centre[a]) - halfSide;
    if (gap > 0.0) nearestSq = nearestSq + gap * gap;
  }
  return nearestSq > kPi * kPi + 1e-9;
}

// A round takes at most this many cubes, and stops taking more once they
// hold kRoundCandidates candidates: enough to share among threads, few
// enough that cubes a round splits would rarely have been dropped first.
// Neither depends on the number of threads.
constexpr std::int32_t kRoundCubes = 32;
constexpr std::int64_t kRoundCandidates = std::int64_t{1} << 16;
// What a cube costs besides its residuals (its rotation, its place in the
// queue, its list), in residuals.
constexpr std::int64_t kCubeWork = 64;
// Less work than this is done on the calling thread: handing it out would
// cost more than it saves.
constexpr std::int64_t kSharedWork = std::int64_t{1} << 14;

struct Cube {
  double centre[3];
  double halfSide;
  std::int32_t depth;       // halfSide is pi halved depth times
  std::int32_t upperBound;  // the length of its list when it was made
  std::uint64_t order;      // creation order, the last tie-break
  BlockList candidates;     // the k that its rotations may make inliers
  bool listed;              // false: candidates forgotten, to be found again
};

// Heap order: largest upper bound first; among equal bounds the smaller cube
// (nearer to a rotation that reaches it), then the older one.
bool popsLater(Cube const& a, Cube const& b) {
  if (a.upperBound != b.upperBound) return a.upperBound < b.upperBound;
  if (a.halfSide != b.halfSide) return a.halfSide > b.halfSide;
  return a.order > b.order;
}

// Bytes a queued cube holds: the record and its candidates.
std::int64_t cubeBytes(Cube const& cube) {
  return static_cast<std::int64_t>(sizeof(Cube)) +
         static_cast<std::int64_t>(cube.candidates.size()) * static_cast<std::int64_t>(sizeof(std::int32_t));
}

// A cube about to be tested, and what the tests found.
struct Child {
  double centre[3];
  double R[9];  // the rotation of the centre
  double wide;  // cubeChordSquared at its half-side
  std::int32_t hits = 0;     // candidates its rotations may make inliers: its bound
  std::int32_t inliers = 0;  // those its centre makes inliers
  std::int32_t* const* list = nullptr;  // the blocks its hits go to, when it is kept
};

// Up to eight children tested over one list of candidates, given by its
// blocks (kCandidateBlock entries each, the last one the rest). Child l's
// hits are written from hits + firstHit + l * size on, block b's from
// b * kCandidateBlock further; block b is item firstItem + b.
struct Parent {
  std::int32_t* const* blocks;
  std::int32_t size;
  std::int32_t firstChild;
  std::int32_t children;
  std::int64_t firstHit;
  std::int32_t firstItem;
};

// Work shared by the parts of a run: part k owns a consecutive range of
// the indices and takes from it first, then from the others' in turn, so
// that every index is taken exactly once whichever parts join. Consecutive
// items stay on one thread, and the counters are rarely contended.
class Shares {
 public:
  void reserve(std::int32_t parts) { ranges_ = std::make_unique<Range[]>(static_cast<std::size_t>(parts)); }
  // Ranges for `parts` parts: ends[k] is where part k's ends, the last one
  // at the count.
  template <class End>
  void split(std::int32_t parts, End const& ends) {
    parts_ = parts;
    std::size_t begin = 0;
    for (std::int32_t k = 0; k < parts; ++k) {
      Range& range = ranges_[static_cast<std::size_t>(k)];
      range.next.store(begin, std::memory_order_relaxed);
      range.end = ends(k);
      begin = range.end;
    }
  }
  void splitEvenly(std::int32_t parts, std::size_t count) {
    split(parts, [&](std::int32_t k) { return count * static_cast<std::size_t>(k + 1) / static_cast<std::size_t>(parts); });
  }
  // The next index for `part`; false once every range is taken. `from`
  // starts at 0 and keeps where the part is taking.
  bool take(std::int32_t part, std::int32_t& from, std::size_t& index) {
    for (; from < parts_; ++from) {
      Range& range = ranges_[static_cast<std::size_t>((part + from) % parts_)];
      if (range.next.load(std::memory_order_relaxed) >= range.end) continue;
      index = range.next.fetch_add(1, std::memory_order_relaxed);
      if (index < range.end) return true;
    }
    return false;
  }

 private:
  struct alignas(64) Range {
    std::atomic<std::size_t> next{0};
    std::size_t end = 0;
  };
  std::unique_ptr<Range[]> ranges_;
  std::int32_t parts_ = 1;
};

// What the tests of one block found, on a cache line of its own.
struct alignas(64) BlockCounts {
  std::int32_t hits[8];
  std::int32_t inliers[8];
};

// What each thread works in: one block of directions, room for hits, and
// a sum.
struct PartBuffer {
  CandidateBlock block;
  std::int32_t hits[kCandidateBlock];
  alignas(64) std::int32_t inliers;
};

// The tests of one round, or of one step of the depth-first search: every
// block of every parent is an item, and items go to whichever thread is
// free. An item's results depend on the item alone.
struct Job {
  double const* X = nullptr;
  double const* Y = nullptr;
  double chordSq = 0.0;
  std::vector<Parent> parents;
  std::vector<Child> children;
  std::vector<std::int32_t> itemParent;
  std::int32_t parts = 1;           // parts the tests were run in
  std::vector<BlockCounts> counts;  // per item
  // Per item and child (8 a item): where the block's hits go in the
  // child's list, the hits of the parent's earlier blocks before them.
  std::vector<std::int32_t> firstEntry;
  std::unique_ptr<std::int32_t[]> hits;  // room for every child's hits
  std::size_t room = 0;                  // its entries
  PartBuffer* buffers = nullptr;    // one per part
  Shares* shares = nullptr;
};

void testItems(void* context, std::int32_t part) {
  Job& job = *static_cast<Job*>(context);
  PartBuffer& buffer = job.buffers[part];
  std::int32_t from = 0;
  std::size_t at = 0;
  while (job.shares->take(part, from, at)) {
    const auto item = static_cast<std::int32_t>(at);
    Parent const& p = job.parents[static_cast<std::size_t>(job.itemParent[at])];
    const std::int32_t begin = (item - p.firstItem) * kCandidateBlock;
    const std::int32_t n = std::min(kCandidateBlock, p.size - begin);
    gatherCandidates(job.X, job.Y, p.blocks[item - p.firstItem], n, buffer.block);
    BlockCounts& counts = job.counts[at];
    for (std::int32_t l = 0; l < p.children; ++l) {
      Child const& c = job.children[static_cast<std::size_t>(p.firstChild + l)];
      std::int32_t* hits = job.hits.get() + p.firstHit + static_cast<std::int64_t>(l) * p.size + begin;
      counts.hits[l] = testCandidates(buffer.block, c.R, c.wide, job.chordSq, hits, counts.inliers[l]);
    }
  }
}

// A recount: the inliers of one rotation among consecutive correspondences,
// block by block, each part summing its own.
struct Recount {
  double const* X;
  double const* Y;
  double chordSq;
  double const* R;
  std::int32_t const* everyone;
  std::int32_t count;
  PartBuffer* buffers;
  Shares* shares;
};

void recountBlocks(void* context, std::int32_t part) {
  Recount& job = *static_cast<Recount*>(context);
  PartBuffer& buffer = job.buffers[part];
  std::int32_t from = 0;
  std::size_t b = 0;
  std::int32_t sum = 0;
  while (job.shares->take(part, from, b)) {
    const auto begin = static_cast<std::int32_t>(b) * kCandidateBlock;
    gatherCandidates(job.X, job.Y, job.everyone + begin, std::min(kCandidateBlock, job.count - begin),
                     buffer.block);
    std::int32_t inliers = 0;
    sum += testCandidates(buffer.block, job.R, job.chordSq, job.chordSq, buffer.hits, inliers);
  }
  buffer.inliers = sum;
}

// Moves the hits of the job's items from its room into the lists of the
// children that are kept, item by item. The items are shared as the tests
// shared them, so each part first copies the hits it found itself, still in
// its own cache, and then helps the others.
void copyItems(void* context, std::int32_t part) {
  Job& job = *static_cast<Job*>(context);
  std::int32_t from = 0;
  std::size_t at = 0;
  while (job.shares->take(part, from, at)) {
    const auto item = static_cast<std::int32_t>(at);
    Parent const& p = job.parents[static_cast<std::size_t>(job.itemParent[at])];
    const std::int32_t begin = (item - p.firstItem) * kCandidateBlock;
    for (std::int32_t l = 0; l < p.children; ++l) {
      Child const& c = job.children[static_cast<std::size_t>(p.firstChild + l)];
      if (c.list == nullptr) continue;
      std::int32_t const* hits = job.hits.get() + p.firstHit + static_cast<std::int64_t>(l) * p.size + begin;
      writeEntries(c.list, job.firstEntry[at * 8 + static_cast<std::size_t>(l)], hits, job.counts[at].hits[l]);
    }
  }
}

// A frame of the depth-first search: a cube whose candidates are the first
// `size` entries of the list being settled, and its children that may still
// beat the best count, best first.
struct Frame {
  double centre[3];
  double halfSide;
  std::int32_t depth;
  std::int32_t size;
  struct Pending {
    double centre[3];
    std::int32_t bound;
    std::int32_t slot;  // the child's place in the job that tested it
  } children[8];
  std::int32_t childCount = 0;
  std::int32_t next = 0;
  bool fresh = false;  // the job's hits are still those of these children, in list order
};

// What one search works on and keeps.
class Search {
 public:
  Search(double const* X, double const* Y, std::int32_t count, double eps,
         SearchLimits const& limits, Workers* workers, Watch* watch, SearchResult& result)
      : X_(X), Y_(Y), count_(std::max(count, 0)), chordSq_(chordSquared(eps)), limits_(limits),
        workers_(workers), watch_(watch), result_(result),
        started_(std::chrono::steady_clock::now()) {
    const std::int32_t parts = workers != nullptr ? std::max(workers->size(), 1) : 1;
    buffers_ = std::make_unique<PartBuffer[]>(static_cast<std::size_t>(parts));
    shares_.reserve(parts);
    job_.shares = &shares_;
    job_.X = X;
    job_.Y = Y;
    job_.chordSq = chordSq_;
    job_.buffers = buffers_.get();
    everyone_.resize(static_cast<std::size_t>(count_));
    for (std::size_t k = 0; k < everyone_.size(); ++k) everyone_[k] = static_cast<std::int32_t>(k);
    for (std::int32_t begin = 0; begin < count_; begin += kCandidateBlock)
      everyoneBlocks_.push_back(everyone_.data() + begin);
  }

  // The inliers of R among all the correspondences.
  std::int32_t recount(double const* R) {
    const std::int32_t blocks = (count_ + kCandidateBlock - 1) / kCandidateBlock;
    const std::int32_t parts = partsFor(blocks, count_);
    shares_.splitEvenly(parts, static_cast<std::size_t>(blocks));
    for (std::size_t k = 0; k < static_cast<std::size_t>(parts); ++k) buffers_[k].inliers = 0;
    Recount job{X_, Y_, chordSq_, R, everyone_.data(), count_, buffers_.get(), &shares_};
    run(recountBlocks, &job, parts);
    result_.work += count_;
    std::int32_t inliers = 0;
    for (std::size_t k = 0; k < static_cast<std::size_t>(parts); ++k) inliers += buffers_[k].inliers;
    return inliers;
  }

  void offer(double const* R, std::int32_t inliers) {
    if (inliers <= result_.count) return;
    std::copy(R, R + 9, result_.R);
    result_.count = inliers;
  }

  void run();

 private:
  // The parts that pay for `items` items of `work` in all.
  std::int32_t partsFor(std::int64_t items, std::int64_t work) const {
    const std::int32_t threads = workers_ != nullptr ? workers_->size() : 1;
    if (threads <= 1 || items <= 1 || work < kSharedWork) return 1;
    return static_cast<std::int32_t>(std::min<std::int64_t>(threads, items));
  }
  void run(void (*task)(void*, std::int32_t), void* context, std::int32_t parts) {
    if (parts <= 1) {
      task(context, 0);
    } else {
      workers_->run(task, context, parts);
    }
  }

  double wideAt(std::int32_t depth);
  bool limitReached();
  void tick(std::int32_t bound);
  void startJob() {
    job_.parents.clear();
    job_.children.clear();
  }
  void addParent(std::int32_t* const* blocks, std::int32_t size) {
    Parent p{blocks, size, static_cast<std::int32_t>(job_.children.size()), 0, 0, 0};
    job_.parents.push_back(p);
  }
  void addChild(double const* centre, double wide) {
    Child c;
    std::copy(centre, centre + 3, c.centre);
    rotationFromAngleAxis(centre, c.R);
    c.wide = wide;
    job_.children.push_back(c);
    ++job_.parents.back().children;
  }
  // Adds the children of a cube that are not beyond pi.
  void addChildren(double const* centre, double halfSide, std::int32_t depth);
  void testJob(std::int64_t extraHits);
  // Copies the hits of the children given a list into it, in list order.
  void copyLists();
  // Counts a tested child as a node and takes its centre's count.
  void tested(Child const& c);
  // A cube for the queue, its list to be filled by copyLists.
  void makeChild(Child& c, double halfSide, std::int32_t depth);
  void queueMade();
  void dropBeaten();
  Cube popTop();
  void makeRoom(std::int64_t room);
  void restore(Cube& cube);
  bool round();
  bool settleDepthFirst(Cube cube);
  void expand(Frame& f, BlockList const& list);
  void moveHitsFirst(BlockList const& list, Parent const& p, std::int32_t l);

  double const* X_;
  double const* Y_;
  std::int32_t count_;
  double chordSq_;
  SearchLimits const& limits_;
  Workers* workers_;
  Watch* watch_;
  SearchResult& result_;
  std::chrono::steady_clock::time_point started_;

  // First, so that it goes last, after every list has given its blocks back
  // and the rest of the search's memory is free too.
  BlockPool pool_;
  std::unique_ptr<PartBuffer[]> buffers_;
  Job job_;
  Shares shares_;
  std::vector<std::int32_t> everyone_;
  std::vector<std::int32_t*> everyoneBlocks_;
  std::vector<double> wide_;
  std::vector<Cube> queue_;  // a heap under popsLater
  std::vector<Cube> made_;   // the cubes of a round to be queued
  std::int64_t queuedBytes_ = 0;
  std::uint64_t order_ = 0;
  // The largest bound of the cubes that a limit left unsettled.
  std::int32_t leftOver_ = std::numeric_limits<std::int32_t>::min();
  bool stopped_ = false;
};

double Search::wideAt(std::int32_t depth) {
  while (wide_.size() <= static_cast<std::size_t>(depth)) {
    double halfSide = kPi;
    for (std::size_t d = 0; d < wide_.size(); ++d) halfSide = halfSide * 0.5;
    wide_.push_back(cubeChordSquared(chordSq_, halfSide));
  }
  return wide_[static_cast<std::size_t>(depth)];
}

// The limits checked between steps; sets the end they reached.
bool Search::limitReached() {
  if (result_.work > limits_.maxWork) {
    result_.end = SearchEnd::WorkLimit;
    return true;
  }
  if (limits_.timeLimit < kInfinity &&
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count() >
          limits_.timeLimit) {
    result_.end = SearchEnd::TimeLimit;
    return true;
  }
  return false;
}

void Search::tick(std::int32_t bound) {
  if (watch_ == nullptr || !watch_->active()) return;
  Progress& progress = watch_->progress;
  progress.stage = Progress::Stage::Search;
  progress.done = result_.nodes;
  progress.total = limits_.maxNodes;
  progress.best = result_.count;
  progress.bound = bound;
  watch_->tick();
}

void Search::addChildren(double const* centre, double halfSide, std::int32_t depth) {
  const double childHalfSide = halfSide * 0.5;
  const double wide = wideAt(depth + 1);
  for (int octant = 0; octant < 8; ++octant) {
    double c[3];
    for (int a = 0; a < 3; ++a)
      c[a] = centre[a] + (((octant >> a) & 1) != 0 ? childHalfSide : -childHalfSide);
    if (!beyondPi(c, childHalfSide)) addChild(c, wide);
  }
}

// Lays out the job's hits and items and runs it; extraHits more entries of
// room are left after the hits.
void Search::testJob(std::int64_t extraHits) {
  std::int64_t hits = 0;
  std::int32_t items = 0;
  std::int64_t work = 0;
  for (Parent& p : job_.parents) {
    p.firstHit = hits;
    p.firstItem = items;
    hits += static_cast<std::int64_t>(p.children) * p.size;
    items += (p.size + kCandidateBlock - 1) / kCandidateBlock;
    work += static_cast<std::int64_t>(p.children) * p.size;
  }
  // Grown to the size needed, not beyond, and without a copy of the old.
  if (job_.room < static_cast<std::size_t>(hits + extraHits)) {
    job_.hits.reset();
    job_.room = 0;
    job_.hits.reset(new std::int32_t[static_cast<std::size_t>(hits + extraHits)]);
    job_.room = static_cast<std::size_t>(hits + extraHits);
  }
  job_.itemParent.resize(static_cast<std::size_t>(items));
  job_.counts.resize(static_cast<std::size_t>(items));
  job_.firstEntry.resize(static_cast<std::size_t>(items) * 8);
  for (std::size_t q = 0; q < job_.parents.size(); ++q) {
    Parent const& p = job_.parents[q];
    const std::int32_t blocks = (p.size + kCandidateBlock - 1) / kCandidateBlock;
    for (std::int32_t b = 0; b < blocks; ++b)
      job_.itemParent[static_cast<std::size_t>(p.firstItem + b)] = static_cast<std::int32_t>(q);
  }
  job_.parts = partsFor(items, work);
  shares_.splitEvenly(job_.parts, static_cast<std::size_t>(items));
  run(testItems, &job_, job_.parts);
  result_.work += work;
  // Totals in the order of the blocks, and where each block's hits go.
  for (Parent const& p : job_.parents) {
    const std::int32_t blocks = (p.size + kCandidateBlock - 1) / kCandidateBlock;
    for (std::int32_t b = 0; b < blocks; ++b) {
      const auto item = static_cast<std::size_t>(p.firstItem + b);
      BlockCounts const& counts = job_.counts[item];
      for (std::int32_t l = 0; l < p.children; ++l) {
        Child& c = job_.children[static_cast<std::size_t>(p.firstChild + l)];
        job_.firstEntry[item * 8 + static_cast<std::size_t>(l)] = c.hits;
        c.hits += counts.hits[l];
        c.inliers += counts.inliers[l];
      }
    }
  }
}

// Every item's hits go to the lists of its kept children; the items are
// shared as the tests shared them.
void Search::copyLists() {
  bool kept = false;
  for (Child const& c : job_.children) kept = kept || c.list != nullptr;
  if (!kept) return;
  shares_.splitEvenly(job_.parts, job_.itemParent.size());
  run(copyItems, &job_, job_.parts);
}

void Search::tested(Child const& c) {
  ++result_.nodes;
  result_.work += kCubeWork;
  // Only candidates can be inliers; the recount over all makes the count
  // the one a caller gets by counting, whatever the slack decided.
  if (c.inliers > result_.count) offer(c.R, recount(c.R));
}

void Search::makeChild(Child& c, double halfSide, std::int32_t depth) {
  made_.push_back(Cube{{c.centre[0], c.centre[1], c.centre[2]}, halfSide, depth, c.hits, order_++,
                       BlockList(pool_, c.hits), true});
  c.list = made_.back().candidates.blocks();
}

void Search::queueMade() {
  copyLists();
  for (Cube& cube : made_) {
    queuedBytes_ += cubeBytes(cube);
    queue_.push_back(std::move(cube));
    std::push_heap(queue_.begin(), queue_.end(), popsLater);
  }
  made_.clear();
}

// After the best count rose: forgets the queued cubes that cannot beat it.
void Search::dropBeaten() {
  const std::int32_t best = result_.count;
  queue_.erase(std::remove_if(queue_.begin(), queue_.end(),
                              [best](Cube const& c) { return c.upperBound <= best; }),
               queue_.end());
  std::make_heap(queue_.begin(), queue_.end(), popsLater);
  queuedBytes_ = 0;
  for (Cube const& c : queue_) queuedBytes_ += cubeBytes(c);
}

Cube Search::popTop() {
  std::pop_heap(queue_.begin(), queue_.end(), popsLater);
  Cube cube = std::move(queue_.back());
  queue_.pop_back();
  queuedBytes_ -= cubeBytes(cube);
  return cube;
}

// Forgets the candidate lists of queued cubes, longest first, until the
// queue holds at most `room` bytes; a cube keeps its place and its bound.
// The longest lists are the cheapest to find again: a list is recomputed
// from all correspondences, and a long one costs about that to split
// anyway.
void Search::makeRoom(std::int64_t room) {
  std::vector<std::size_t> listed;
  for (std::size_t q = 0; q < queue_.size(); ++q)
    if (queue_[q].listed) listed.push_back(q);
  std::sort(listed.begin(), listed.end(), [this](std::size_t a, std::size_t b) {
    Cube const& x = queue_[a];
    Cube const& y = queue_[b];
    if (x.candidates.size() != y.candidates.size()) return x.candidates.size() > y.candidates.size();
    return x.order < y.order;
  });
  for (std::size_t q : listed) {
    if (queuedBytes_ <= room) return;
    Cube& cube = queue_[q];
    queuedBytes_ -= cubeBytes(cube);
    cube.candidates = BlockList();
    cube.listed = false;
    queuedBytes_ += cubeBytes(cube);
  }
}

// A cube whose list was forgotten gets it again from all correspondences:
// the cube's own test, which each of its ancestors' tests contains (a
// child's widened cap lies in its parent's), so the list comes back as it
// was, or longer by what rounding lets in at the edge, which only loosens
// the bound.
void Search::restore(Cube& cube) {
  startJob();
  addParent(everyoneBlocks_.data(), count_);
  addChild(cube.centre, wideAt(cube.depth));
  testJob(0);
  Child& c = job_.children.front();
  cube.candidates = BlockList(pool_, c.hits);
  c.list = cube.candidates.blocks();
  copyLists();
  cube.upperBound = c.hits;
  cube.listed = true;
}

// One round of the best-first search; false once a limit stopped it.
bool Search::round() {
  while (!queue_.empty() && queue_.front().upperBound > result_.count &&
         queue_.front().halfSide * 0.5 < limits_.minHalfSide) {
    leftOver_ = std::max(leftOver_, queue_.front().upperBound);
    popTop();
  }
  if (queue_.empty() || queue_.front().upperBound <= result_.count) return true;
  if (result_.nodes + 8 > limits_.maxNodes) {
    result_.end = SearchEnd::NodeLimit;
    stopped_ = true;
    return false;
  }
  std::vector<Cube> split;
  split.push_back(popTop());
  if (!split.front().listed) {
    restore(split.front());
    if (split.front().upperBound <= result_.count) return true;
  }
  // The queue, the cubes being split and their children, were each to keep
  // its parent's whole list, stay within the budget; when they would not,
  // lists are forgotten, and when even that leaves no room, the cube is
  // settled depth-first on its own list.
  const auto splitting = [](Cube const& cube) { return 9 * cubeBytes(cube); };
  std::int64_t projected = splitting(split.front());
  if (queuedBytes_ + projected > limits_.maxMemory)
    makeRoom((limits_.maxMemory - projected) / 4 * 3);
  if (queuedBytes_ + projected > limits_.maxMemory) {
    const std::int32_t before = result_.count;
    const bool settled = settleDepthFirst(std::move(split.front()));
    if (result_.count > before) dropBeaten();
    return settled;
  }
  std::int64_t candidates = split.front().upperBound;
  while (!queue_.empty() && static_cast<std::int32_t>(split.size()) < kRoundCubes &&
         candidates < kRoundCandidates) {
    Cube const& top = queue_.front();
    if (top.upperBound <= result_.count || !top.listed || top.halfSide * 0.5 < limits_.minHalfSide ||
        result_.nodes + 8 * static_cast<std::int64_t>(split.size() + 1) > limits_.maxNodes ||
        queuedBytes_ + projected + splitting(top) > limits_.maxMemory)
      break;
    projected += splitting(top);
    candidates += top.upperBound;
    split.push_back(popTop());
  }

  startJob();
  for (Cube const& cube : split) {
    addParent(cube.candidates.blocks(), cube.upperBound);
    addChildren(cube.centre, cube.halfSide, cube.depth);
  }
  testJob(0);
  // The parents' lists are read no more: their blocks go back to the pool
  // before the children's are taken, which can then be the same.
  for (Cube& cube : split) cube.candidates = BlockList();
  const std::int32_t before = result_.count;
  for (std::size_t q = 0; q < split.size(); ++q) {
    Parent const& p = job_.parents[q];
    for (std::int32_t l = 0; l < p.children; ++l) {
      Child& c = job_.children[static_cast<std::size_t>(p.firstChild + l)];
      tested(c);
      if (c.hits > result_.count) makeChild(c, split[q].halfSide * 0.5, split[q].depth + 1);
    }
  }
  queueMade();
  if (result_.count > before) dropBeaten();
  return true;
}

// Tests the children of the frame's cube over list[0 .. f.size - 1] and
// keeps, best first, those that may beat the best count.
void Search::expand(Frame& f, BlockList const& list) {
  startJob();
  addParent(list.blocks(), f.size);
  addChildren(f.centre, f.halfSide, f.depth);
  testJob(f.size);
  Parent const& p = job_.parents.front();
  f.childCount = 0;
  f.next = 0;
  for (std::int32_t l = 0; l < p.children; ++l) {
    Child const& c = job_.children[static_cast<std::size_t>(l)];
    tested(c);
  }
  for (std::int32_t l = 0; l < p.children; ++l) {
    Child const& c = job_.children[static_cast<std::size_t>(l)];
    if (c.hits <= result_.count) continue;
    Frame::Pending& pending = f.children[f.childCount++];
    std::copy(c.centre, c.centre + 3, pending.centre);
    pending.bound = c.hits;
    pending.slot = l;
  }
  // Largest bound first; among equal bounds the earlier octant, as the
  // queue orders siblings.
  std::stable_sort(f.children, f.children + f.childCount,
                   [](Frame::Pending const& a, Frame::Pending const& b) { return a.bound > b.bound; });
  f.fresh = true;
}

// Reorders list[0 .. p.size - 1] so that the hits of the job's child l come
// first, in their order, and the rest after them, in theirs: the hits of
// each block are a subsequence of it.
void Search::moveHitsFirst(BlockList const& list, Parent const& p, std::int32_t l) {
  std::int32_t* rest = job_.hits.get() + p.firstHit + static_cast<std::int64_t>(p.children) * p.size;
  std::int32_t kept = 0;
  std::int32_t moved = 0;
  const std::int32_t blocks = (p.size + kCandidateBlock - 1) / kCandidateBlock;
  for (std::int32_t b = 0; b < blocks; ++b) {
    std::int32_t const* hit =
        job_.hits.get() + p.firstHit + static_cast<std::int64_t>(l) * p.size + b * kCandidateBlock;
    std::int32_t const* hitEnd = hit + job_.counts[static_cast<std::size_t>(p.firstItem + b)].hits[l];
    const std::int32_t end = std::min(p.size, (b + 1) * kCandidateBlock);
    for (std::int32_t j = b * kCandidateBlock; j < end; ++j) {
      if (hit != hitEnd && list[j] == *hit) {
        list[kept++] = list[j];
        ++hit;
      } else {
        rest[moved++] = list[j];
      }
    }
  }
  writeEntries(list.blocks(), kept, rest, moved);
}

// Settles the cube depth-first: no rotation of it beats the best count
// unless a limit stops the search first (then false). Its list is the only
// list kept: each child's candidates are moved to the front of its
// parent's. It goes in passes with a falling threshold: a pass goes only
// into cubes whose bound passes it, and leaves the others to a later pass;
// the last pass has the best count itself as its threshold. The early
// passes are cheap and find the good counts that let the last one drop
// most of what it meets.
bool Search::settleDepthFirst(Cube cube) {
  BlockList list = std::move(cube.candidates);
  std::vector<Frame> frames;
  std::int32_t deferred = std::numeric_limits<std::int32_t>::min();
  auto stop = [&](SearchEnd end) {
    result_.end = end;
    stopped_ = true;
    leftOver_ = std::max(leftOver_, deferred);
    for (Frame const& f : frames)
      for (std::int32_t j = f.next; j < f.childCount; ++j)
        leftOver_ = std::max(leftOver_, f.children[j].bound);
    return false;
  };
  Frame root;
  std::copy(cube.centre, cube.centre + 3, root.centre);
  root.halfSide = cube.halfSide;
  root.depth = cube.depth;
  root.size = cube.upperBound;
  std::int32_t threshold = result_.count + (cube.upperBound - result_.count) / 2;
  for (;;) {
    if (result_.nodes + 8 > limits_.maxNodes) {
      leftOver_ = std::max(leftOver_, cube.upperBound);
      return stop(SearchEnd::NodeLimit);
    }
    deferred = std::numeric_limits<std::int32_t>::min();
    frames.push_back(root);
    expand(frames.back(), list);
    while (!frames.empty()) {
      Frame& f = frames.back();
      while (f.next < f.childCount && f.children[f.next].bound <= std::max(result_.count, threshold)) {
        if (f.children[f.next].bound > result_.count)
          deferred = std::max(deferred, f.children[f.next].bound);
        ++f.next;
      }
      if (f.next == f.childCount) {
        frames.pop_back();
        continue;
      }
      Frame::Pending const& c = f.children[f.next];
      const double childHalfSide = f.halfSide * 0.5;
      if (childHalfSide * 0.5 < limits_.minHalfSide) {
        leftOver_ = std::max(leftOver_, c.bound);
        ++f.next;
        continue;
      }
      if (limitReached()) return stop(result_.end);
      if (result_.nodes + 8 > limits_.maxNodes) return stop(SearchEnd::NodeLimit);
      tick(c.bound);
      if (!f.fresh) {
        // The frame's list was reordered since its children were tested:
        // test this one again, the same cube over the same candidates.
        startJob();
        addParent(list.blocks(), f.size);
        addChild(c.centre, wideAt(f.depth + 1));
        testJob(f.size);
        moveHitsFirst(list, job_.parents.front(), 0);
      } else {
        moveHitsFirst(list, job_.parents.front(), c.slot);
        f.fresh = false;
      }
      Frame child;
      std::copy(c.centre, c.centre + 3, child.centre);
      child.halfSide = childHalfSide;
      child.depth = f.depth + 1;
      child.size = c.bound;
      ++f.next;
      frames.push_back(child);
      expand(frames.back(), list);
    }
    if (threshold <= result_.count || deferred <= result_.count) return true;
    threshold = result_.count + (deferred - result_.count) / 2;
  }
}

// Best-first branch and bound from the root cube [-pi, pi]^3.
void Search::run() {
  {
    startJob();
    addParent(everyoneBlocks_.data(), count_);
    const double origin[3] = {0.0, 0.0, 0.0};
    addChild(origin, wideAt(0));
    testJob(0);
    Child& root = job_.children.front();
    tested(root);
    if (root.hits > result_.count) makeChild(root, kPi, 0);
    queueMade();
  }
  while (!queue_.empty() && queue_.front().upperBound > result_.count) {
    if (limitReached()) {
      stopped_ = true;
      break;
    }
    tick(queue_.front().upperBound);
    if (!round()) break;
  }
  // Best-first: the front holds the largest bound still queued.
  if (stopped_ && !queue_.empty()) leftOver_ = std::max(leftOver_, queue_.front().upperBound);
  if (!stopped_) result_.end = leftOver_ > result_.count ? SearchEnd::SizeLimit : SearchEnd::Certified;
  result_.upperBound = std::max(result_.count, leftOver_);
}

}  // namespace

// The cube's angle-axis vectors are within sqrt(3) sigma of its centre, and
// the exponential map is 1-Lipschitz into the angle between rotations, so
// each rotation of the cube turns any direction at most sqrt(3) sigma away
// from where R_c puts it. Within the inlier angle of y_k under one of them,
// R_c x_k is within that angle plus sqrt(3) sigma, by the triangle
// inequality on the sphere. The inlier angle is read back from chordSq
// itself, so the bound follows the test whatever eps it came from. Each step
// rounds upwards by a slack; the angle is clipped at pi.
double cubeChordSquared(double chordSq, double halfSide) {
  const double chord = std::sqrt(chordSq) + kChordSlack;
  if (chord >= 2.0) return kInfinity;
  const double inlierAngle = 2.0 * std::asin(chord * 0.5);
  const double angle = (inlierAngle + kSqrt3 * halfSide) + kAngleSlack;
  if (angle >= kPi) return kInfinity;
  const double wide = 2.0 * std::sin(angle * 0.5) + kChordSlack;
  return wide * wide;
}

void rotationFromAngleAxis(double const* r, double* R) {
  const double angle = std::sqrt((r[0] * r[0] + r[1] * r[1]) + r[2] * r[2]);
  if (angle == 0.0) {
    for (int e = 0; e < 9; ++e) R[e] = (e % 4 == 0) ? 1.0 : 0.0;
    return;
  }
  const double kx = r[0] / angle, ky = r[1] / angle, kz = r[2] / angle;
  const double s = std::sin(angle);
  // 1 - cos(angle) as 2 sin^2(angle/2), without the cancellation near 0.
  const double h = std::sin(angle * 0.5);
  const double c1 = (2.0 * h) * h;
  const double c = 1.0 - c1;
  // R = cos I + (1 - cos) k k^T + sin [k]x, column-major.
  R[0] = c + c1 * (kx * kx);
  R[1] = c1 * (kx * ky) + s * kz;
  R[2] = c1 * (kx * kz) - s * ky;
  R[3] = c1 * (kx * ky) - s * kz;
  R[4] = c + c1 * (ky * ky);
  R[5] = c1 * (ky * kz) + s * kx;
  R[6] = c1 * (kx * kz) + s * ky;
  R[7] = c1 * (ky * kz) - s * kx;
  R[8] = c + c1 * (kz * kz);
}

char const* searchEndName(SearchEnd end) {
  switch (end) {
    case SearchEnd::Certified:
      return "certified";
    case SearchEnd::SizeLimit:
      return "size limit";
    case SearchEnd::NodeLimit:
      return "node limit";
    case SearchEnd::TimeLimit:
      return "time limit";
    case SearchEnd::WorkLimit:
      return "work limit";
  }
  return "certified";
}

SearchResult searchRotation(double const* X, double const* Y, std::int32_t count, double eps,
                            double const* start, SearchLimits const& limits, Workers* workers,
                            Watch* watch) {
  SearchResult result;
  Search search(X, Y, count, eps, limits, workers, watch, result);
  result.count = search.recount(result.R);
  if (start != nullptr) search.offer(start, search.recount(start));
  search.run();
  return result;
}

}  // namespace cull
