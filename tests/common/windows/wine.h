// Whether the Windows tests run under wine, and what wine does differently
// from Windows where a test meets it.
//
// Wine is not Windows: where a behaviour of Windows that a test checks is
// missing from wine, the test says so (note_wine_quirk, with one of the texts
// below) and checks what wine does instead, so that it fails all the same
// when that changes:
//
//   if (under_wine(wine_quirk::long_command_lines_start)) {
//     EXPECT_TRUE(outcome.started);  // what wine does
//   } else {
//     EXPECT_EQ(outcome.start_error, ERROR_FILENAME_EXCED_RANGE);
//   }
#pragma once

#include <string>

// Empty on Windows; under wine, its version ("wine 8.0"), from the function
// wine's ntdll.dll exports for it.
const std::string& running_under_wine();

// What wine (8.0) does differently from Windows, for the notes.
namespace wine_quirk {
inline constexpr const char* symbolic_links_not_made =
    "CreateSymbolicLinkW succeeds and makes nothing";
inline constexpr const char* job_memory_not_limited = "a job's memory limits are not enforced";
inline constexpr const char* long_command_lines_start =
    "a command line over 32,767 characters is not refused: the program starts with its first "
    "32,766 characters";
inline constexpr const char* any_file_is_executable =
    "access(X_OK) passes any file, whatever it holds";
inline constexpr const char* environment_gets_wines_entries =
    "a started program's environment block gets wine's own entries (WINE..., SystemDrive, "
    "SystemRoot) after the ones given";
inline constexpr const char* missing_handle_is_a_device =
    "a program started without a standard handle finds a character device of wine's in its place";
inline constexpr const char* defined_drives_not_followed =
    "DefineDosDeviceW defines a drive letter that QueryDosDeviceW names, but no path on that "
    "drive is found: wine's drives are the links in its prefix's dosdevices directory";
}  // namespace wine_quirk

// Whether the "NAME=value" entry is one that wine adds to every started
// program's environment (wine_quirk::environment_gets_wines_entries).
bool is_wines_own_entry(const std::string& entry);

// True under wine, after writing to standard output that the test meets
// `quirk` there and checks what wine does instead; false on Windows.
bool under_wine(const char* quirk);
