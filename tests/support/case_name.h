// Names for the cases of value-parameterized tests, so that test lists and
// CTest show "Layouts/RoundTrip.LibraryReadsBackWhatItWrote/II_after" rather
// than the bytes of the parameter.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace kemtest {

// A case's `name` field, with every character that a test name may not hold
// turned into '_'.
struct CaseName {
  template <typename Param>
  std::string operator()(const ::testing::TestParamInfo<Param> &info) const {
    std::string name = info.param.name;
    for (char &ch : name) {
      if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return name;
  }
};

} // namespace kemtest
