// pfhost: our host for effect modules, as a library.
//   pipl.h     property lists, reading them from files, discovering modules
//   world.h    host-owned image worlds at 8, 16 and 32 bits
//   frame_pool.h  frame-sized buffers kept for reuse, already faulted in
//   project.h  the project model: layer, time, parameter streams
//   host.h     loading a module, commands, suites, fault injection, call log
//   operations.h  the names of the host operations that are logged and faulted
#ifndef PFHOST_PFHOST_H
#define PFHOST_PFHOST_H

#include <pfhost/frame_pool.h>
#include <pfhost/host.h>
#include <pfhost/operations.h>
#include <pfhost/pipl.h>
#include <pfhost/project.h>
#include <pfhost/world.h>

#endif
