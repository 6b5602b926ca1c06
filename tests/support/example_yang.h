// A libyang context holding every module of the bundled example's yang/
// folder, whatever the example holds, for tests that read qel's standard
// data back with libyang.
#pragma once

#include <gtest/gtest.h>
#include <libyang/libyang.h>

#include <filesystem>
#include <string>

namespace qel_test {

class example_yang {
public:
    explicit example_yang(const std::string &dir) {
        EXPECT_EQ(ly_ctx_new(dir.c_str(), 0, &ctx_), LY_SUCCESS);
        for (const auto &file : std::filesystem::directory_iterator(dir)) {
            if (file.path().extension() != ".yang") continue;
            std::string module = file.path().stem().string();
            EXPECT_NE(ly_ctx_load_module(ctx_, module.c_str(), nullptr, nullptr), nullptr) << module;
        }
    }
    ~example_yang() { ly_ctx_destroy(ctx_); }
    example_yang(const example_yang &) = delete;
    example_yang &operator=(const example_yang &) = delete;
    ly_ctx *get() const { return ctx_; }

private:
    ly_ctx *ctx_ = nullptr;
};

}  // namespace qel_test
