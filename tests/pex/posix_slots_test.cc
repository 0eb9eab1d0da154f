// The POSIX table's file, pipe and stream slots against the real system.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>

#include "pex/pex.h"
#include "tests/pex/posix_test_util.h"

namespace {

using posix_test::read_fd_all;
using posix_test::read_file;
using posix_test::scratch_dir;
using posix_test::write_file;

// Meaningful only for an open descriptor: on a closed one F_GETFD gives -1, whose bits include
// FD_CLOEXEC. The tests therefore check that the open succeeded before they ask.
bool is_cloexec(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

TEST(PosixSlots, ReadOpenReadsTheFileAndFailsWithErrnoForAMissingOne) {
  scratch_dir dir;
  ASSERT_TRUE(write_file(dir.path("in"), "contents\n"));
  const int fd = pex_posix_ops.read_open(nullptr, dir.path("in").c_str(), 1);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(is_cloexec(fd));
  EXPECT_EQ(read_fd_all(fd), "contents\n");
  // Both the failed write and the close need fd still open after read_fd_all, which reads to the
  // end but leaves the descriptor to the test.
  EXPECT_EQ(write(fd, "x", 1), -1) << "opened for reading only";
  close(fd);

  // errno is cleared first, so that the ENOENT checked below must come from this call and not from
  // an earlier failure.
  errno = 0;
  EXPECT_EQ(pex_posix_ops.read_open(nullptr, dir.path("missing").c_str(), 0), -1);
  EXPECT_EQ(errno, ENOENT);
}

struct write_open_case {
  const char* what;
  // When true, the test first writes "old\n" to the path; when false, the slot has to create the
  // file.
  bool exists;
  int append;
  // The whole file after "new\n" has been written through the slot's descriptor.
  const char* expected;
};

// Names the case in test listings.
void PrintTo(const write_open_case& c, std::ostream* os) { *os << c.what; }

class PosixWriteOpen : public testing::TestWithParam<write_open_case> {};

TEST_P(PosixWriteOpen, TruncatesOrAppends) {
  const write_open_case& c = GetParam();
  scratch_dir dir;
  const std::string path = dir.path("out");
  if (c.exists) {
    ASSERT_TRUE(write_file(path, "old\n"));
  }
  // Only the last argument varies between the cases. With "old\n" in the file, 0 leaves just
  // "new\n" and 1 gives "old\nnew\n"; on a missing file both give "new\n".
  const int fd = pex_posix_ops.write_open(nullptr, path.c_str(), 0, c.append);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(is_cloexec(fd));
  ASSERT_EQ(write(fd, "new\n", 4), 4);
  close(fd);
  EXPECT_EQ(read_file(path), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PosixWriteOpen,
    testing::Values(write_open_case{"TruncatesExisting", true, 0, "new\n"},
                    write_open_case{"AppendsToExisting", true, 1, "old\nnew\n"},
                    write_open_case{"CreatesMissing", false, 0, "new\n"},
                    write_open_case{"CreatesMissingWhenAppending", false, 1, "new\n"}),
    [](const testing::TestParamInfo<write_open_case>& info) { return info.param.what; });

// A file that is empty already is not truncated again: a truncation would
// mark its modification time, and on ext4 have it written back at its close.
// One that holds something is, however briefly: its old modification time
// goes.
TEST(PosixSlots, WriteOpenTruncatesOnlyAFileThatHoldsSomething) {
  scratch_dir dir;
  const struct {
    const char* name;
    const char* contents;
    bool marked;
  } cases[] = {{"empty", "", false}, {"one byte", "x", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.path(c.name);
    ASSERT_TRUE(write_file(path, c.contents));
    // Element 0 is the access time and element 1 the modification time. Both are set far in the
    // past, so a truncation, which sets the modification time to now, cannot be mistaken for no
    // change.
    const struct timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), long_ago, 0), 0);
    const int fd = pex_posix_ops.write_open(nullptr, path.c_str(), 0, 0);
    ASSERT_GE(fd, 0);
    struct stat st;
    // Taken from the open descriptor before anything is written, so size and time are just what
    // the open left behind.
    ASSERT_EQ(fstat(fd, &st), 0);
    close(fd);
    EXPECT_EQ(st.st_size, 0);
    // For "empty" the old time must still stand (false); for "one byte" it must have been replaced
    // (true).
    EXPECT_EQ(st.st_mtime != long_ago[1].tv_sec, c.marked);
  }
}

// What is no regular file is opened for writing and never truncated, as
// O_TRUNC leaves it alone: /dev/null, and a FIFO whose reader gets the bytes.
TEST(PosixSlots, WriteOpenTakesADeviceOrAFifoAsItIs) {
  const int null_fd = pex_posix_ops.write_open(nullptr, "/dev/null", 0, 0);
  ASSERT_GE(null_fd, 0) << std::strerror(errno);
  EXPECT_EQ(write(null_fd, "gone", 4), 4);
  close(null_fd);

  scratch_dir dir;
  const std::string fifo = dir.path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The reader has to come first, since opening a FIFO for writing waits for one. O_NONBLOCK lets
  // this open return at once although there is no writer yet.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const int fd = pex_posix_ops.write_open(nullptr, fifo.c_str(), 0, 0);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  EXPECT_TRUE(is_cloexec(fd));
  ASSERT_EQ(write(fd, "through", 7), 7);
  close(fd);
  // Back to blocking reads. The writer is closed by now, so the read gets the 7 bytes and then the
  // end of the file instead of waiting.
  ASSERT_EQ(fcntl(reader, F_SETFL, 0), 0);
  EXPECT_EQ(read_fd_all(reader), "through");
  close(reader);
}

TEST(PosixSlots, WriteOpenAppendsAtTheEndEvenAfterAnotherWriter) {
  scratch_dir dir;
  const std::string path = dir.path("log");
  ASSERT_TRUE(write_file(path, ""));
  const int fd = pex_posix_ops.write_open(nullptr, path.c_str(), 0, 1);
  ASSERT_GE(fd, 0);
  // The file now has 10 bytes while fd has written none. Appending puts "end" at offset 10; a
  // plain descriptor would write at offset 0 and leave "end3456789".
  ASSERT_TRUE(write_file(path, "0123456789"));  // grows the file behind fd's back
  ASSERT_EQ(write(fd, "end", 3), 3);
  close(fd);
  EXPECT_EQ(read_file(path), "0123456789end");
}

TEST(PosixSlots, WriteOpenGivesANewFileMode0666LessTheMask) {
  scratch_dir dir;
  const mode_t masks[] = {0, 022, 027, 0777};
  for (mode_t mask : masks) {
    SCOPED_TRACE(mask);
    // The mask is printed in decimal (022 gives "new18"). A name of its own for each mask means
    // the file is really created, as the mode of an existing file would not change.
    const std::string path = dir.path("new" + std::to_string(mask));
    const mode_t old = umask(mask);
    const int fd = pex_posix_ops.write_open(nullptr, path.c_str(), 1, 0);
    // The mask belongs to the whole process, so it is put back before an assertion can leave the
    // test.
    umask(old);
    ASSERT_GE(fd, 0);
    close(fd);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // For example 027 leaves 0640, and 0777 leaves 0. Even then the open succeeds, because the
    // mode of a new file does not limit the descriptor that creates it.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
  }
}

TEST(PosixSlots, WriteOpenFailsWithErrnoOnADirectory) {
  scratch_dir dir;
  errno = 0;
  // The path names the scratch directory itself, which cannot be opened for writing.
  EXPECT_EQ(pex_posix_ops.write_open(nullptr, dir.path().c_str(), 0, 0), -1);
  EXPECT_EQ(errno, EISDIR);
}

TEST(PosixSlots, FdCloseClosesAndReportsASecondCloseAsFailure) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[1]);
  EXPECT_EQ(pex_posix_ops.fd_close(nullptr, fds[0]), 0);
  errno = 0;
  // Nothing opens a descriptor between the two calls, so the number is still unused and the second
  // close has to fail with EBADF.
  EXPECT_EQ(pex_posix_ops.fd_close(nullptr, fds[0]), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST(PosixSlots, PipePairGivesReadEndFirstAndBothEndsAreCloseOnExec) {
  int fds[2] = {-1, -1};
  ASSERT_EQ(pex_posix_ops.pipe_pair(nullptr, fds, 1), 0);
  // Only spawn hands an end on, by moving it onto a child's 0, 1 or 2.
  EXPECT_TRUE(is_cloexec(fds[0]));
  EXPECT_TRUE(is_cloexec(fds[1]));
  // Seven bytes fit in the pipe's buffer, so one thread can write them before it reads.
  ASSERT_EQ(write(fds[1], "through", 7), 7);
  // Without this close the read below would wait for more and never reach the end.
  close(fds[1]);
  EXPECT_EQ(read_fd_all(fds[0]), "through");
  close(fds[0]);
}

TEST(PosixSlots, StreamReadReadsTheDescriptor) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "line one\nline two\n", 18), 18);
  close(fds[1]);
  std::FILE* in = pex_posix_ops.stream_read(nullptr, fds[0], 0);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(posix_test::read_stream_all(in), "line one\nline two\n");
  std::fclose(in);
  // fcntl fails on the number only because fclose closed the descriptor along with the stream.
  EXPECT_EQ(fcntl(fds[0], F_GETFD), -1) << "the stream owned the descriptor";
}

TEST(PosixSlots, StreamWriteMarksTheDescriptorCloseOnExecAndWritesThrough) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Plain pipe() leaves the flag off, so finding it set further down shows that the slot set it.
  ASSERT_FALSE(is_cloexec(fds[1]));
  std::FILE* out = pex_posix_ops.stream_write(nullptr, fds[1], 1);
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(is_cloexec(fds[1]));
  std::fputs("written", out);
  // Flushes the buffered text into the pipe and closes the write end, which lets the read below
  // come to an end.
  std::fclose(out);
  EXPECT_EQ(read_fd_all(fds[0]), "written");
  close(fds[0]);
}

TEST(PosixSlots, StreamSlotsOnADescriptorThatIsNotOpenGiveNull) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Opening a pipe and closing it again yields two numbers that are known not to be open.
  close(fds[0]);
  close(fds[1]);
  errno = 0;
  EXPECT_EQ(pex_posix_ops.stream_write(nullptr, fds[1], 0), nullptr);
  EXPECT_EQ(errno, EBADF);
  errno = 0;
  EXPECT_EQ(pex_posix_ops.stream_read(nullptr, fds[0], 0), nullptr);
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
