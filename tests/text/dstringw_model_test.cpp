// Random edits of a DStringW checked against a std::u16string model after every step, with the
// storage invariant (terminator at the length, length below the capacity) checked too.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "text_test_util.h"

namespace {

// Compares string and model after one edit. The length goes first, because a string without a
// buffer has nothing further to compare and the later checks index the buffer by that length. The
// step in each message tells which edit went wrong.
void ExpectSame(const DStringW& s, const std::u16string& model, int step) {
  ASSERT_EQ(s.GetLength(), model.size()) << "step " << step;
  const unsigned short* data = s;
  if (data == nullptr) return;
  ASSERT_LT(int64_t(s.GetLength()), int64_t(Capacity(s))) << "step " << step;
  ASSERT_EQ(data[s.GetLength()], 0) << "step " << step;
  ASSERT_EQ(Text(s), model) << "step " << step;
}

TEST(DStringWModel, RandomEditsMatchAPlainString) {
  // The seed is fixed and pick reduces the raw numbers with % instead of using a library
  // distribution, so a failing step can be reproduced.
  std::mt19937 random(12345);
  auto pick = [&](int64_t n) { return n <= 0 ? 0 : int32_t(random() % uint64_t(n)); };
  // pick(5) leaves out the literal's terminator, so no piece holds a 0 unit that would end it
  // early when passed with length -1.
  const char16_t alphabet[] = u"ab ,\u00E9";
  DStringW s;
  std::u16string model;
  for (int step = 0; step < 20000; ++step) {
    int32_t length = int32_t(model.size());
    std::u16string piece;
    for (int i = pick(40); i > 0; --i) piece += alphabet[pick(5)];
    const unsigned short* text = W(piece.c_str());
    switch (pick(9)) {
      case 0:
        s.Append(text, -1);
        model += piece;
        break;
      case 1: {
        // Runs from -1 to length + 1. Both extremes lie outside the text and must insert at its
        // end.
        int32_t pos = pick(length + 3) - 1;
        s.Insert(pos, text, -1);
        model.insert(pos < 0 || pos > length ? size_t(length) : size_t(pos), piece);
        break;
      }
      case 2: {
        int32_t pos = pick(length + 1), count = pick(10);
        if (s.Delete(pos, count) == 1) model.erase(size_t(pos), size_t(count));
        break;
      }
      case 3: {
        // A stretch of its own text, appended or inserted.
        if (length == 0) break;
        int32_t from = pick(length), count = 1 + pick(length - from);
        // Taken from the model before the edit, since source points into the very buffer that the
        // edit may shift or replace.
        std::u16string own = model.substr(size_t(from), size_t(count));
        const unsigned short* source = static_cast<const unsigned short*>(s) + from;
        if (pick(2) == 0) {
          s.Append(source, count);
          model += own;
        } else {
          int32_t pos = pick(length + 1);
          s.Insert(pos, source, count);
          model.insert(size_t(pos), own);
        }
        break;
      }
      case 4: {
        int32_t pos = pick(length + 1), count = pick(6);
        s.Replace(pos, count, DStringW(text, -1));
        model.replace(size_t(pos), size_t(count), piece);
        break;
      }
      case 5: {
        xvTrimType type = static_cast<xvTrimType>(pick(4));
        s.Trim(W(u" ,"), type);
        auto inSet = [](char16_t c) { return c == u' ' || c == u','; };
        if (type == xvTrimAll) model.erase(std::remove_if(model.begin(), model.end(), inSet), model.end());
        // xvTrimBoth passes this test and the one for the right side, so both loops run for it.
        if (type == xvTrimBoth || type == xvTrimLeft) {
          while (!model.empty() && inSet(model.front())) model.erase(0, 1);
        }
        if (type == xvTrimBoth || type == xvTrimRight) {
          while (!model.empty() && inSet(model.back())) model.pop_back();
        }
        break;
      }
      case 6:
        // Above 3000 units this case always starts over with the new piece, which keeps the text
        // from growing throughout the 20000 steps.
        if (model.size() > 3000 || pick(8) == 0) {
          s.Copy(text, -1);
          model = piece;
        }
        break;
      case 7:
        // Nothing to do in the model: giving back capacity must leave the text as it is.
        s.Collapse(pick(4));
        break;
      case 8:
        if (pick(4) == 0) {
          s.Empty();
          model.clear();
        }
        break;
    }
    ExpectSame(s, model, step);
  }
}

}  // namespace
