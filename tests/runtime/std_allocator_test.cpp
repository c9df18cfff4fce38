// xvbase::Allocator and BlockDeleter: every standard container kind kept in the library's pools
// (checked against the same container on std::allocator), block placement and alignment,
// failures that throw and leave containers intact, and unique_ptr ownership of blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <forward_list>
#include <list>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "block_inspect.h"
#include "runtime/pool_poison.h"
#include "xvbase/std.h"

namespace {

// Runs standard containers on xvbase::Allocator beside models on std::allocator that get the same
// random edits, with fixed seeds so that a failure repeats. EditSequence and EditAssociative hold
// the shared edit loops, and IsLibraryBlock tells whether storage came from the library. Other
// tests call allocate and deallocate directly to check alignment, zero fill, size limits and
// injected failures, and the last one returns blocks through xvbase::UniqueBlock.
template <class T>
using A = xvbase::Allocator<T>;
using PoolString = std::basic_string<char, std::char_traits<char>, A<char>>;
using PoolU16String = std::basic_string<char16_t, std::char_traits<char16_t>, A<char16_t>>;

// True when block is the start of a block that MKallocI handed out.
bool IsLibraryBlock(const void* block) { return IsPool(block) || Header(block)->m_Marker == 0xFFFFFFFFu; }

// Runs the same edits on a sequence container and its std::allocator model.
template <class Seq, class Model>
void EditSequence(Seq& seq, Model& model, std::mt19937& random) {
  for (int step = 0; step < 3000; ++step) {
    int value = static_cast<int>(random() % 100000);
    switch (random() % 5) {
      case 0:
      case 1:
        seq.push_back(value);
        model.push_back(value);
        break;
      case 2: {
        // One index, drawn from the model, serves both containers; on an empty model it is 0,
        // which inserts at the beginning.
        size_t at = model.empty() ? 0 : random() % model.size();
        seq.insert(std::next(seq.begin(), static_cast<long>(at)), value);
        model.insert(std::next(model.begin(), static_cast<long>(at)), value);
        break;
      }
      case 3:
        if (!model.empty()) {
          size_t at = random() % model.size();
          seq.erase(std::next(seq.begin(), static_cast<long>(at)));
          model.erase(std::next(model.begin(), static_cast<long>(at)));
        }
        break;
      default:
        // The container is resized before the model, so both calls compute the same size: 10
        // elements become 6. An empty pair grows to one zero element.
        seq.resize(model.size() / 2 + 1);
        model.resize(model.size() / 2 + 1);
    }
  }
  // Given both end iterators, std::equal also fails when the lengths differ.
  ASSERT_TRUE(std::equal(seq.begin(), seq.end(), model.begin(), model.end()));
}

// Runs the same inserts and erases on an associative container and a std::multimap model.
// Unique containers keep one entry per key, the multi kinds every one inserted.
template <class Assoc, class Insert>
void EditAssociative(Assoc& assoc, std::mt19937& random, bool unique, Insert insert) {
  std::multimap<int, int> model;
  for (int step = 0; step < 4000; ++step) {
    // With 700 keys over 4000 steps many inserts hit a key already present, which is where unique
    // and multi containers differ.
    int key = static_cast<int>(random() % 700);
    if (random() % 3 != 0) {
      // A unique container ignores a repeated key, so the model has to skip it as well.
      if (!unique || model.count(key) == 0) model.emplace(key, key * 3);
      insert(assoc, key);
    } else {
      // Erasing by key removes every equal entry, in the model as in the multi containers.
      model.erase(key);
      assoc.erase(key);
    }
  }
  std::vector<int> keys;
  for (const auto& entry : assoc) {
    // Sets yield plain ints and maps yield pairs. The choice is made at compile time because
    // entry.second does not compile for an int.
    if constexpr (std::is_same_v<std::decay_t<decltype(entry)>, int>) {
      keys.push_back(entry);
    } else {
      EXPECT_EQ(entry.second, entry.first * 3);
      keys.push_back(entry.first);
    }
  }
  // Unordered containers iterate in no fixed order, so the keys are sorted before they meet the
  // model's, which are already in order.
  std::sort(keys.begin(), keys.end());
  std::vector<int> expected;
  for (const auto& entry : model) expected.push_back(entry.first);
  ASSERT_EQ(keys, expected);
}

TEST(StdAllocator, SequenceContainersMatchTheirStdModels) {
  std::mt19937 random(11);
  {
    std::vector<int, A<int>> seq;
    std::vector<int> model;
    EditSequence(seq, model, random);
    seq.shrink_to_fit();
    // An empty vector may have no storage, and IsLibraryBlock needs a real block to look at.
    ASSERT_FALSE(seq.empty());
    EXPECT_TRUE(IsLibraryBlock(seq.data()));
  }
  {
    std::deque<int, A<int>> seq;
    std::deque<int> model;
    EditSequence(seq, model, random);
    for (int i = 0; i < 1000; ++i) seq.push_front(i), model.push_front(i);
    EXPECT_TRUE(std::equal(seq.begin(), seq.end(), model.begin(), model.end()));
  }
  {
    std::list<int, A<int>> seq;
    std::list<int> model;
    EditSequence(seq, model, random);
    seq.sort();
    model.sort();
    // unique() drops only neighbouring duplicates, so the lists are sorted first.
    seq.unique();
    model.unique();
    EXPECT_TRUE(std::equal(seq.begin(), seq.end(), model.begin(), model.end()));
  }
  {
    std::forward_list<int, A<int>> seq;
    std::forward_list<int> model;
    for (int i = 0; i < 3000; ++i) {
      int value = static_cast<int>(random() % 1000);
      seq.push_front(value);
      model.push_front(value);
      if (i % 7 == 0) seq.insert_after(seq.begin(), value + 1), model.insert_after(model.begin(), value + 1);
    }
    seq.remove_if([](int v) { return v % 3 == 0; });
    model.remove_if([](int v) { return v % 3 == 0; });
    seq.sort();
    model.sort();
    seq.reverse();
    model.reverse();
    EXPECT_TRUE(std::equal(seq.begin(), seq.end(), model.begin(), model.end()));
  }
}

TEST(StdAllocator, AssociativeContainersMatchTheirStdModels) {
  std::mt19937 random(12);
  auto key = [](auto& c, int k) { c.insert(k); };
  // The value is always three times the key, which EditAssociative checks for every map entry.
  auto pair = [](auto& c, int k) { c.insert({k, k * 3}); };
  std::set<int, std::less<int>, A<int>> set;
  EditAssociative(set, random, true, key);
  std::multiset<int, std::less<int>, A<int>> multiset;
  EditAssociative(multiset, random, false, key);
  std::map<int, int, std::less<int>, A<std::pair<const int, int>>> map;
  EditAssociative(map, random, true, pair);
  std::multimap<int, int, std::less<int>, A<std::pair<const int, int>>> multimap;
  EditAssociative(multimap, random, false, pair);
  std::unordered_set<int, std::hash<int>, std::equal_to<int>, A<int>> uset;
  EditAssociative(uset, random, true, key);
  std::unordered_multiset<int, std::hash<int>, std::equal_to<int>, A<int>> umultiset;
  EditAssociative(umultiset, random, false, key);
  std::unordered_map<int, int, std::hash<int>, std::equal_to<int>, A<std::pair<const int, int>>> umap;
  EditAssociative(umap, random, true, pair);
  // Rehashing may change the iteration order, so the contents are compared through ordered maps.
  std::map<int, int> before(umap.begin(), umap.end());
  umap.rehash(5000);  // every node moves to a new bucket array
  std::map<int, int> after(umap.begin(), umap.end());
  EXPECT_EQ(after, before);
  std::unordered_multimap<int, int, std::hash<int>, std::equal_to<int>, A<std::pair<const int, int>>> umultimap;
  EditAssociative(umultimap, random, false, pair);
}

TEST(StdAllocator, StringsAndNestedContainersLiveInTheLibrarysBlocks) {
  PoolString text;
  std::string model;
  for (int i = 0; i < 2000; ++i) {
    text += static_cast<char>('a' + i % 26);
    model += static_cast<char>('a' + i % 26);
    // Twenty inserts near the front shift the whole text each time, and bring the final length to
    // 2060.
    if (i % 100 == 99) text.insert(3, "xyz"), model.insert(3, "xyz");
  }
  EXPECT_EQ(std::string_view(text), model);
  // The text has long outgrown the buffer inside the string object, so data() points to an
  // allocated block.
  EXPECT_TRUE(IsLibraryBlock(text.data()));
  PoolU16String wide(300, u'\u00e9');
  // The length is given because the literal starts with a null character, which would otherwise
  // end it at once; 300 + 2 gives 302.
  wide.append(u"\0z", 2);
  EXPECT_EQ(wide.size(), 302u);
  EXPECT_EQ(wide[300], u'\0');
  EXPECT_TRUE(IsLibraryBlock(wide.data()));

  // Containers of containers, each level on the allocator, moved and copied around.
  std::map<PoolString, std::vector<PoolString, A<PoolString>>, std::less<PoolString>,
           A<std::pair<const PoolString, std::vector<PoolString, A<PoolString>>>>>
      index;
  for (int i = 0; i < 500; ++i) {
    PoolString word(static_cast<size_t>(20 + i % 40), static_cast<char>('a' + i % 26));
    // The key is built from the word before push_back moves it away. Words have 20 to 59
    // characters, so a 20-character word is its own key.
    index[word.substr(0, 21)].push_back(std::move(word));
  }
  auto copy = index;
  // Clearing the source first means the checks below pass only if the copy has storage of its own.
  index.clear();
  size_t words = 0;
  for (const auto& entry : copy) {
    for (const PoolString& word : entry.second) {
      EXPECT_EQ(word.compare(0, 21, entry.first), 0);
      ++words;
    }
  }
  EXPECT_EQ(words, 500u);

  // allocate_shared places the vector object and its reference counts in one block from the
  // allocator. After reset() the weak pointer still keeps that block, though the vector is
  // destroyed.
  auto shared = std::allocate_shared<std::vector<int, A<int>>>(A<int>(), 1000, 7);
  std::weak_ptr<std::vector<int, A<int>>> weak = shared;
  EXPECT_EQ(shared->at(999), 7);
  shared.reset();
  EXPECT_TRUE(weak.expired());
}

TEST(StdAllocator, BlocksAreAlignedZeroFilledAndPlacedByTheirSize) {
  A<double> doubles;
  A<char> bytes;
  for (size_t count : {size_t{0}, size_t{1}, size_t{3}, size_t{17}, size_t{127}, size_t{128}, size_t{129},
                       size_t{1000}, size_t{100000}}) {
    SCOPED_TRACE(count);
    double* d = doubles.allocate(count);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(d) % alignof(double), 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(d) % xvbase::kBlockAlignment, 0u);
    // The pool serves up to 1024 bytes: 128 doubles are exactly 1024 and come from it, 129 are
    // 1032 and do not. A count of 0 comes from the pool too.
    EXPECT_EQ(IsPool(d), count * sizeof(double) <= 1024);
    EXPECT_TRUE(IsLibraryBlock(d));
    for (size_t i = 0; i < count; ++i) ASSERT_EQ(d[i], 0.0);
    // The block is filled before it is freed, so a later block that reuses the memory without
    // clearing it fails the zero check.
    std::fill(d, d + count, 1.5);
    doubles.deallocate(d, count);
    char* c = bytes.allocate(count);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(c) % xvbase::kBlockAlignment, 0u);
    EXPECT_EQ(std::count(c, c + count, '\0'), static_cast<long>(count));
    bytes.deallocate(c, count);
  }
  // Zero-sized requests still give distinct blocks.
  int* first = A<int>().allocate(0);
  int* second = A<int>().allocate(0);
  EXPECT_NE(first, second);
  A<int>().deallocate(first, 0);
  A<int>().deallocate(second, 0);
}

TEST(StdAllocator, FailuresThrowAndLeaveContainersAsTheyWere) {
  A<uint64_t> words;
  // (4294967295 - 4096 - 16) / 8 rounds down to 536870397 elements.
  EXPECT_EQ(words.max_size(), (UINT32_MAX - 4096 - 16) / 8);
  EXPECT_THROW(words.allocate(words.max_size() + 1), std::bad_array_new_length);
  // This count times 8 does not fit in size_t, so a limit tested on the byte product would see a
  // wrapped value.
  EXPECT_THROW(words.allocate(SIZE_MAX / 4), std::bad_array_new_length);

  std::vector<int, A<int>> vector(64, 5);
  // With no spare capacity left, the resize below has to allocate.
  vector.shrink_to_fit();
  std::map<int, int, std::less<int>, A<std::pair<const int, int>>> map{{1, 2}, {3, 4}};
  PoolString text(100, 'q');
  // Failures have to last through all four calls below, as each makes its own request.
  xv::SetAllocationFailureCountdown(0, 1000);
  EXPECT_THROW(words.allocate(1), std::bad_alloc);
  EXPECT_THROW(vector.resize(10000), std::bad_alloc);
  EXPECT_THROW(map.emplace(5, 6), std::bad_alloc);
  EXPECT_THROW(text.append(1000, 'r'), std::bad_alloc);
  // Injection ends before the comparisons, because the expected containers are built on the same
  // allocator.
  xv::SetAllocationFailureCountdown(-1);
  EXPECT_EQ(vector, (std::vector<int, A<int>>(64, 5)));
  EXPECT_EQ(map.size(), 2u);
  EXPECT_EQ(map.count(5), 0u);
  EXPECT_EQ(text, PoolString(100, 'q'));
}

TEST(StdAllocator, AllInstancesAreInterchangeable) {
  // Containers rely on this trait to take over each other's memory on move assignment without
  // comparing allocators.
  static_assert(std::allocator_traits<A<int>>::is_always_equal::value);
  static_assert(std::is_same_v<std::allocator_traits<A<int>>::rebind_alloc<long>, A<long>>);
  EXPECT_TRUE(A<int>() == A<double>());
  EXPECT_FALSE(A<int>() != A<char>());
  A<long> converted = A<int>();
  long* block = converted.allocate(4);
  A<long>().deallocate(block, 4);  // any instance frees what another allocated

  std::list<int, A<int>> a{1, 2, 3};
  std::list<int, A<int>> b{4, 5};
  // splice requires both lists to have equal allocators, since the nodes from b will be freed by
  // a.
  a.splice(a.end(), b);  // nodes move between containers without being copied
  b = std::move(a);
  EXPECT_EQ(b, (std::list<int, A<int>>{1, 2, 3, 4, 5}));
}

// A plain 64-byte record that can be used straight from zero-filled memory, without running a
// constructor.
struct Record {
  uint32_t id;
  char name[60];
};

TEST(BlockDeleter, UniquePointersGiveBlocksBackWithMKfree) {
  xvbase::UniqueBlock<unsigned char[]> bytes(static_cast<unsigned char*>(MKallocI(100, MKA_AUTO)));
  ASSERT_NE(bytes, nullptr);
  bytes[99] = 7;
  unsigned char* raw = bytes.get();
  bytes.reset();
  if (xv::PoolPoisoningEnabled()) {
    // Only the address is passed on; the freed byte itself is not read.
    EXPECT_TRUE(xv::IsPoolBytePoisoned(raw));
  }

  // Owning a pointer to const shows that the deleter can give back a block it sees as read-only.
  xvbase::UniqueBlock<const Record> record(static_cast<Record*>(MKallocI(sizeof(Record), MKA_AUTO)));
  EXPECT_EQ(record->id, 0u);  // MKallocI blocks are zero-filled
  xvbase::UniqueBlock<char> large(static_cast<char*>(MKallocI(200000, MKA_VIRTUAL)));
  ASSERT_NE(large, nullptr);
  // The non-array form of unique_ptr has no index operator, so the last byte is reached through
  // get().
  large.get()[199999] = 'x';
  xvbase::UniqueBlock<char> none;  // a null pointer is not given to MKfree at all
  // This holds only while the deleter is an empty class, so giving it a data member breaks the
  // build here.
  static_assert(sizeof(xvbase::UniqueBlock<char>) == sizeof(char*), "the deleter takes no room");
}

}  // namespace
