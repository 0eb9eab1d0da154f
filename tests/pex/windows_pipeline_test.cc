// Bytes through a pipeline of two stages of the test child's "cat" on
// Windows, joined by pipes or by temporary files: whatever they hold (CR LF,
// the Ctrl-Z that ends text-mode input, NUL), they arrive exactly with the
// PEX_BINARY_* flags, from an input pipe or an input file to the output
// stream; and without them the C run-time's text mode translates.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "expect.h"
#include "pex/pex.h"
#include "windows/files.h"
#include "windows/scratch_dir.h"
#include "windows_runner.h"

namespace {

constexpr int binary = PEX_BINARY_IN | PEX_BINARY_OUT;

// n bytes that a text-mode stream would change: CR LF, lone CR and LF,
// Ctrl-Z and NUL first, then every byte value in turn.
std::string awkward_bytes(size_t n) {
  static const std::string head("a\r\nb\x1a\0c\rd\n\x1a", 12);
  std::string bytes = head.substr(0, n < head.size() ? n : head.size());
  for (size_t i = bytes.size(); i < n; ++i) bytes += static_cast<char>(i * 7 % 256);
  return bytes;
}

struct pipeline_case {
  const char* name;
  int create_flags;
  bool input_pipe;  // pex_open_input_pipe(), else pex_open_input_file()
  const char* dir;  // where the files go, below the scratch directory; null: in it
};

const pipeline_case pipeline_cases[] = {
    {"Pipes", PEX_PIPES, true, nullptr},
    {"PipesFromAnInputFile", PEX_PIPES, false, nullptr},
    {"TemporaryFiles", 0, false, nullptr},
    // A user's temporary directory often has a name beyond ASCII: the runner
    // still makes, reads and removes its files there.
    {"TemporaryFilesInANonAsciiDirectory", 0, false, "\xc3\xa9t\xc3\xa9 \xe6\x97\xa5"},
};

class PipelineTest : public testing::TestWithParam<pipeline_case> {};

// 0 bytes, 1 byte, and 1 MiB, far above a pipe's buffer: a writer and the
// children then wait on each other's reads, so the input is written by a
// thread while this one reads the output. The runner's temporary files sit
// beside the input file and are gone once it is released.
TEST_P(PipelineTest, TwoStagesPassEveryByte) {
  const pipeline_case& row = GetParam();
  for (size_t size : {size_t{0}, size_t{1}, size_t{1} << 20}) {
    SCOPED_TRACE(std::to_string(size) + " bytes");
    scratch_dir scratch;
    const std::string dir = row.dir != nullptr ? scratch.dir(row.dir) : scratch.path();
    const std::string data = awkward_bytes(size);
    const std::string temp_base = dir + "\\stage";
    pex_runner* r = pex_new(row.create_flags, "pex-test", temp_base.c_str());
    const std::string input_name = dir + "\\input";
    FILE* in = row.input_pipe ? pex_open_input_pipe(r, 1)
                              : pex_open_input_file(r, PEX_BINARY_OUT, input_name.c_str());
    ASSERT_NE(in, nullptr) << errno_name(errno);
    std::thread writer;
    if (row.input_pipe) {
      writer = std::thread([in, &data] {
        std::fwrite(data.data(), 1, data.size(), in);
        std::fclose(in);
      });
    } else {
      // The next launch closes the stream, so the file is whole before
      // the first stage reads it.
      ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), in), data.size());
    }
    const std::string first = launch_child(r, binary, {"cat"});
    const std::string second = launch_child(r, binary, {"cat"});
    const std::string out = read_all(pex_output_stream(r, 1));
    if (writer.joinable()) writer.join();
    EXPECT_EQ(first, "null");
    EXPECT_EQ(second, "null");
    EXPECT_TRUE(same_bytes(out, data));
    EXPECT_EQ(statuses(r, 2), "exit 0,exit 0");
    pex_release(r);
    const std::vector<std::string> left =
        row.input_pipe ? std::vector<std::string>{} : std::vector<std::string>{"input"};
    EXPECT_EQ(entries_of(dir), left);
    if (!row.input_pipe) {
      EXPECT_TRUE(same_bytes(read_file(input_name), data));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, PipelineTest, testing::ValuesIn(pipeline_cases),
                         [](const auto& row) { return std::string(row.param.name); });

// Without PEX_BINARY_* the runner's ends of the pipes are in the C run-time's
// text mode: writing turns "\n" into "\r\n", reading turns "\r\n" back into
// "\n" and stops at a Ctrl-Z. The child itself sees and writes raw bytes.
TEST(PipelineText, TextModeStreamsTranslateAtTheRunnersEnds) {
  struct direction {
    int input_binary;
    int output_binary;
    std::string written;
    std::string read;
  };
  const direction directions[] = {
      {0, 1, "x\ny\x1az\n", "x\r\ny\x1az\r\n"},
      {1, 0, "x\r\ny\r\n\x1az", "x\ny\n"},
  };
  for (const direction& d : directions) {
    SCOPED_TRACE("input binary " + std::to_string(d.input_binary));
    pex_runner* r = pex_new(PEX_PIPES, "pex-test", nullptr);
    FILE* in = pex_open_input_pipe(r, d.input_binary);
    ASSERT_NE(in, nullptr) << errno_name(errno);
    EXPECT_EQ(launch_child(r, 0, {"cat"}), "null");
    std::fwrite(d.written.data(), 1, d.written.size(), in);
    std::fclose(in);
    EXPECT_TRUE(same_bytes(read_all(pex_output_stream(r, d.output_binary)), d.read));
    EXPECT_EQ(statuses(r, 1), "exit 0");
    pex_release(r);
  }
}

}  // namespace
