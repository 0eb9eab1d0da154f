// A small file tree for the targets that look files up, made once per process.
#pragma once

#include <string>

// Makes the tree in a new directory under $KREL_FUZZ_SCRATCH (else $TMPDIR,
// else /tmp), makes it the current directory so that relative prefixes find
// its files, and removes it when the process exits. Returns its absolute path.
// Later calls return the same path.
//
//   bin/ar bin/krel-ar dir/nm            executable files
//   bin/nm sub/file bin/sub/file         regular files without execute permission
//   lib/libvrell_plugin.so               readable file
//   dir/ar/                              a directory bearing a tool's name
//   lnk/ar -> ../bin/ar                  a link to an executable
//   lnk/nm -> ../dir/ar                  a link to a directory
//   lnk/dead -> missing, lnk/loop -> loop   links that lead nowhere
//   opt/x/bin/krel-ar, usr/bin/krel-ar -> ../../opt/x/bin/krel-ar
//   a:b/bin/krel-ar                      a directory name with ':'
const std::string& scratch_tree();
