// SPDX-License-Identifier: MIT
/* Export macro of libtagreader: marks the functions and data of the public C API.
 * Everything else in the library is hidden. */
#ifndef TAGREADER_EXPORT_H
#define TAGREADER_EXPORT_H

#if defined(_WIN32)
#define TAGREADER_EXPORT
#elif defined(__GNUC__) || defined(__clang__)
#define TAGREADER_EXPORT __attribute__((visibility("default")))
#else
#define TAGREADER_EXPORT
#endif

#endif /* TAGREADER_EXPORT_H */
