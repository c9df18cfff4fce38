#!/usr/bin/env python3
"""Turns Google Benchmark JSON files into bench/RESULTS.md and a PNG chart of the ratios.

Benchmark names are "family/case/implementation" (Google Benchmark may append "/real_time" and
"/threads:N"). The implementation "xvbase" is ours; every other one in the same family and case is
an alternative measured in the same process, and each ratio is our speed divided by its speed:
above 1 we are faster, below 1 slower.
"""
import argparse
import json
import os
import platform
import re
import subprocess
import sys

OURS = "xvbase"

# Family order and headings; families not listed come after, in the order they were found.
FAMILIES = [
    ("allocator", "Allocator, one thread"),
    ("allocator-threads", "Allocator, thread scaling"),
    ("allocator-memory", "Allocator, memory"),
    ("strings", "Strings"),
    ("format", "Formatting"),
    ("utf8", "UTF-8"),
    ("numbers", "Numbers"),
    ("streams", "Streams"),
    ("framebuffer", "Frame buffers"),
    ("raster", "xvtool raster, render and PNG phases"),
    ("raster-job", "xvtool raster, whole PNG job"),
    ("copy", "xvtool copy"),
]

# What each family measures, printed under its heading.
NOTES = {
    "allocator": "Each pair allocates, writes one byte and frees. Our sizes up to 1024 come from the pool, "
                 "4096 from the heap, 100000 from committed virtual memory (whose pages the freeing thread "
                 "keeps for its next block of that size, cleared). mixed: 1024 live blocks, each step replacing a "
                 "random one by a block of log-uniform size from 8 B to 8 KiB. The process never starts a "
                 "second thread, so glibc and xvbase both take their single-thread paths. memcpy: 1 MiB "
                 "copied from a page-aligned buffer into a 1 MiB block, whole or in 64 KiB pieces, over "
                 "and over (at_mod_4096 tells where the block starts); the processor's string copy, which "
                 "memcpy uses for pieces of a few KiB to about 1 MiB, runs at a tenth of its speed into a "
                 "destination 1 to 31 bytes past its source modulo the page.",
    "allocator-threads": "Figures are operations per second of all threads together (wall clock), measured in "
                         "a process of its own in which threads exist, so every allocator takes its "
                         "multi-thread path; the 1-thread rows are the base of the scaling table. pair: each "
                         "thread allocates, writes a byte and frees blocks of its own; random: the same with "
                         "sizes uniform from 8 to 1024 B; larson: each thread replaces random blocks of a working "
                         "set of 1024 by blocks of random size (8-1024 B) and every 16384 steps trades its set "
                         "for the one another thread left, so that many blocks are freed by another thread "
                         "than the one that made them; producer-consumer: "
                         "threads in pairs, one allocating blocks of random size (8-1024 B) and passing them "
                         "through a ring to the other, which frees them (blocks passed per second); mixed: "
                         "the one-thread mixed working set on every thread; churn: each thread passes a set of "
                         "1024 blocks (8-1024 B) down a chain of successor threads, each replacing random blocks "
                         "for 16384 steps and exiting (steps per second); document mix: on each thread, "
                         "documents of 150000 strings of 16-200 B written whole, a third freed again as edits, "
                         "and a buffer of 64 KiB-4 MiB written whole every 1500 strings, the last 16 kept "
                         "(documents per second).",
    "allocator-memory": "Each case runs in a child process of its own for each allocator; memory is the resident "
                        "set above the child's start (MiB): its peak, and what stays once every block is freed "
                        "(threads joined, no explicit trim). mixed: 14 threads of the mixed working set, "
                        "200000 steps each; churn: 14 chains of 10 successor threads (about 7 MiB live); idle "
                        "predecessors: the same chains whose threads, once done, stay alive and idle until "
                        "every chain is done (2, 10 or 20 generations); document mix: two documents on one "
                        "thread; every placement: 64 threads of random allocation, resizing and freeing of "
                        "every placement (pool, heap and local sizes, 100-200 KB) with a trimmer thread every "
                        "5 ms, timed by its wall clock. munmap calls are counted in the child.",
    "strings": "append builds 1 MiB (512 Ki units) from empty in 16-unit pieces; find looks for the 16 "
               "units that end a 1 MiB text of random lower-case letters; format writes "
               "\"%s: %d items, %.2f%% done\" (wide text for xvbase, narrow for snprintf); case-map "
               "turns 1 MiB of lower-case letters and spaces (ASCII only, or from eight scripts) to upper "
               "case and back, against a towupper_l/towlower_l loop in the C.UTF-8 locale.",
    "format": "DString::Format (narrow lines) and DStringW::Format (\", wide\" lines) of five typical lines "
              "into a string that keeps its buffer, against snprintf into a 256-byte buffer and {fmt}'s "
              "format_to (compile-time checked format strings) into a reused memory_buffer; the arguments "
              "cycle through a table of 1024 random values (integers of 0-6 digits, a quarter negative, "
              "reals within +-1000, six names). snprintf and {fmt} print the narrow line in both rows. "
              "%.100000000f prints 1.5 with 10^8 fraction digits (two runs each).",
    "utf8": "1 MiB of UTF-16 text (512 Ki units) and its UTF-8 form; rates count the input's bytes. ASCII: "
            "letters and spaces; Latin-1-heavy: about a third of the letters from U+00C0-U+00FF; CJK: "
            "U+4E00-U+9FFF; mixed document: words of English text with accented, Greek and Cyrillic "
            "words, CJK phrases, typographic punctuation and emoji (surrogate pairs) among them, and line "
            "breaks. memcpy copies the input's bytes, the limit. Unicode2UTF8 also writes the 3-byte mark.",
    "numbers": "1 M numbers separated by single spaces in one buffer, parsed one after another with the "
               "buffer's length (a2int and a2int64xv also skip the space before each number, "
               "std::from_chars steps over it itself): 0 to 99 over and over, uniform random integers "
               "within +-99999, ten-digit integers that fit 32 bits, signed integers of up to 12 digits, "
               "and decimals with 3 fraction digits within +-1000.",
    "streams": "Files of the sizes named in the page cache (on the scratch folder's file system), written "
               "in 1 MiB pieces once per process, read or overwritten from their start each round; appends "
               "start each round without the file (removed outside the timing) and end with Close or "
               "close(2). With a second thread running, another thread of the process spins on a processor "
               "meanwhile, so that every view unmapped costs a TLB shootdown. Every xvbase row has its own "
               "pread/read(2) or pwrite/write(2) rows measured beside it, on the same file. The caller's "
               "buffer is page-aligned (fresh pages) for ours and for the alternatives; the cases named "
               "with a 16-mod-64 buffer put it 16 bytes past a page, where malloc puts its large blocks, "
               "and those with a buffer 16 bytes short of a page just before one (where writes stall); "
               "they have no goal: they show what such a buffer costs. 16-byte writes: "
               "64 MiB through XVIO_WriteBuffer "
               "over a DReadWriteFile, against fwrite to a FILE, each flushed at the end. Appends: 64-byte "
               "pieces up to 64 MiB into DSizedMemoryBlock (granularity -2), against std::vector insert "
               "at the end.",
    "framebuffer": "An 8192 x 8192 raster of 32-bit pixels (256 MiB); the file-backed raster's lock budget "
                   "is 4 MiB. Copy makes a new store, so its alternatives start from a new destination "
                   "too (the file cut to length 0, fresh zero pages). Band locks: the whole raster locked "
                   "and unlocked band after band (256 KiB, 1 MiB or 4 MiB each), in read/write and in "
                   "mapping mode; pread/pwrite move the same bands of an existing file through one reused "
                   "buffer of a band's size. The alternatives' buffers start on a page; the rows with a "
                   "16-mod-64 buffer use one 16 bytes past a page (where malloc puts its large blocks) and "
                   "have no goal.",
    "raster": "xvtool's render phase: the Mandelbrot set (default view) rendered band by band into a "
              "file-backed frame buffer (lock budget 512 KiB, two bands locked at a time), the rows of the "
              "locked bands shared among threads. xvbase runs one thread per processor, the alternative "
              "one thread: the ratio is the speed-up. The 20000 x 20000 case runs once per repetition. "
              "Other work on the machine takes processors from the many-thread runs: see the load average. "
              "png stage: the 8000 x 8000 picture at 24 bits rendered once into memory, then written as "
              "PNG to /dev/null in bands of 64 rows (pieces of 1 MiB compressed with libdeflate on the "
              "threads, written in order); rates count the picture's bytes.",
    "raster-job": "xvtool raster --width 8000 --height 8000 (24 bits) as a whole process, scratch file and "
                  "output in the scratch folder: to PNG (xvbase, every processor) against the same job to BMP "
                  "(183 MiB written instead of 10 MiB), against the PNG job on one thread, and against "
                  "ImageMagick's convert turning the job's BMP into PNG.",
    "copy": "xvtool copy of a 1 GiB file in the page cache into the scratch folder, timed as whole "
            "processes (start-up included), the destination removed between rounds outside the timing. "
            "xvbase is the tool's default way (mapped-file streams); --via file and --via buffered are its "
            "other two ways. The tool makes the copy durable (fsync) before renaming it into place; cp "
            "leaves the writing to the kernel. The sparse file holds 1 MiB of data in each of four places "
            "of 2 GiB; both keep the holes (the benchmark fails if the copy takes more blocks than the "
            "source).",
}

# Goals: (family, case pattern, alternative pattern, least ratio, wording). The least ratio may be
# a function of the run's context (Google Benchmark's, with num_cpus).
GOALS = [
    # Single-thread pairs: no slower than the single pool with its lock skipped (its ratios to glibc).
    ("allocator", r"^pair 16 B$", r"^glibc$", 1.16, "no slower than before (1.16x glibc calloc/free)"),
    ("allocator", r"^pair 64 B$", r"^glibc$", 1.26, "no slower than before (1.26x glibc calloc/free)"),
    ("allocator", r"^pair 256 B$", r"^glibc$", 1.66, "no slower than before (1.66x glibc calloc/free)"),
    ("allocator", r"^pair 1024 B$", r"^glibc$", 1.85, "no slower than before (1.85x glibc calloc/free)"),
    ("allocator", r"^pair 100000 B$", r"^glibc$", 1.0, "at least as fast as glibc calloc/free"),
    ("allocator-threads", r"^(pair|random) .*, \d+ threads?$", r"^glibc$", 1.0,
     "at least as fast as glibc calloc/free at every thread count"),
    ("allocator-threads", r"^(pair|random) .*, 4 threads$", r"^mimalloc$", 0.9, "at least 0.9x mi_zalloc at 4 threads"),
    ("allocator-threads", r"^producer-consumer .*, 4 threads$", r"^glibc$", 1.0,
     "at least as fast as glibc calloc/free at 4 threads"),
    ("allocator-threads", r"^(mixed .*|churn .*|document mix), (1|4|14) threads?$", r"^mimalloc$", 1.0,
     "at least as fast as mi_zalloc"),
    ("allocator-threads", r"^(mixed .*|churn .*|document mix), (1|4|14) threads?$", r"^glibc$", 1.2,
     "at least 1.2x glibc calloc/free"),
    ("allocator-memory", r"^every placement", r"^glibc$", 1.0, "done in no more wall time than glibc"),
    ("strings", r"^append", r"^std::u16string$", 0.5, "within 2x of std::u16string"),
    ("strings", r"^find", r"^std::u16string$", 1.0, "at least as fast as std::u16string::find"),
    ("strings", r"^case-map", r"^towupper$", 1.0, "at least as fast as a towupper_l loop"),
    ("format", r".", r"^snprintf$", 1.5, "at least 1.5x snprintf"),
    ("format", r".", r"^\{fmt\}$", 0.7, "at least 0.7x {fmt}"),
    ("utf8", r"ASCII", r"^memcpy$", 0.5, "at least half of memcpy speed"),
    ("utf8", r"Latin-1-heavy|CJK", r"^ICU$", 4.0, "at least 4x ICU"),
    ("utf8", r"ASCII|document", r"^ICU$", 1.0, "at least as fast as ICU"),
    ("numbers", r"^a2int", r"^std::from_chars$", 1.0, "at least as fast as std::from_chars"),
    ("numbers", r"^a2double", r"^std::from_chars$", 1.1, "at least 1.1x std::from_chars"),
    ("allocator", r"^memcpy 1 MiB", r"^aligned_alloc\(64\)$", 0.95, "at least 0.95x of a copy into aligned_alloc(64)"),
    ("streams", r"^(?!.*(16-mod-64|short of a page)).*DReadWriteFile", r"^(pread|pwrite)$", 0.95,
     "within 5% of pread/pwrite"),
    ("streams", r"^read .* in 64 KiB calls, DMappedFile$", r"^read\(2\)$", 1.0,
     "at least as fast as read(2) into an aligned buffer"),
    ("streams", r"^read .* in 64 KiB calls, second thread running, DMappedFile$", r"^read\(2\)$", 0.9,
     "at least 0.9x of read(2)"),
    ("streams", r"^overwrite .* in 64 KiB calls, DMappedFile$", r"^pwrite$", 0.8, "at least 0.8x of pwrite"),
    ("streams", r"^overwrite .* in 4 KiB calls, DMappedFile$", r"^pwrite$", 0.9, "at least 0.9x of pwrite"),
    ("streams", r"^append .*DMappedFile", r"^write\(2\)$", 0.8, "at least 0.8x of write(2)"),
    ("streams", r"XVIO_WriteBuffer", r"^fwrite$", 1.0, "faster than fwrite"),
    ("framebuffer", r"^Copy .*file", r"^(pwrite|pread)$", 1.0, "no slower than pwrite/pread of the bands"),
    ("framebuffer", r"^read-lock", r"^pread$", 0.95, "at least 0.95x of pread into one reused aligned band buffer"),
    ("framebuffer", r"^write-lock", r"^pwrite$", 0.9, "at least 0.9x of pwrite from one reused aligned band buffer"),
    ("raster", r"default job", r"^1 thread$", lambda context: 0.7 * int(context.get("num_cpus", 1)),
     "a speed-up of at least 0.7 x the number of processors"),
    ("raster", r"^png stage", r"^1 thread$", lambda context: 0.6 * int(context.get("num_cpus", 1)),
     "a speed-up of at least 0.6 x the number of processors"),
    ("raster-job", r"to PNG", r"^the job to BMP$", 1 / 1.3, "the PNG job within 1.3x of the BMP job's time"),
    ("copy", r"^copy 1 GiB", r"^cp$", 0.67, "within 1.5x of cp"),
    ("copy", r"sparse", r"^cp$", 0.5, "within 2x of cp's time, with no more blocks used"),
    ("copy", r".", r"^--via", 1.0, "as fast as the tool's other ways"),
]

# Scaling goals: (family, case pattern, thread count, least throughput at that count over one thread,
# wording), checked for our implementation in the scaling table.
SCALING_GOALS = [
    ("allocator-threads", r"^(pair|random) ", 4, 3.5, "4 threads at least 3.5x one thread"),
]

# Memory goals, checked in the memory table: (family, case pattern, counter, peer, most ratio, wording).
# The counter of our row over the peer's row of the same case must stay at or below the ratio.
MEMORY_GOALS = [
    ("allocator-memory", r"^(mixed|churn|document)", "peak_MiB", "mimalloc", 1.1, "peak at most 1.1x mimalloc's"),
    ("allocator-memory", r"^(mixed|churn|document)", "kept_MiB", "mimalloc", 1.0,
     "kept after freeing at most mimalloc's"),
    ("allocator-memory", r"^every placement", "munmaps", "glibc", 2.0, "munmap calls within 2x glibc's"),
]
# Growth with idle threads: (family, case with few idle threads, case with many, threads added per step
# of the figure, wording); our growth per step must stay at or below mimalloc's.
GROWTH_GOALS = [
    ("allocator-memory", "churn, 14 x 2 idle predecessors", "churn, 14 x 20 idle predecessors", 18,
     "peak growth per 14 idle threads at most mimalloc's"),
]

# Shorter case names for the chart's axis (the tables keep the full ones).
CHART_LABELS = [
    (r"256 MiB in (\d+ KiB) calls", r"\1"),
    (r"(\d+ [MG]iB) in (\d+ KiB) calls", r"\1/\2"),
    (r", second thread running", ", busy thread"),
    (r" (of|to) 64 MiB", ""),
    (r"XVIO_WriteBuffer over a file", "XVIO_WriteBuffer"),
    (r" bands of the file raster", " bands"),
    (r" (into|from) a 16-mod-64 buffer", " 16-mod-64"),
    (r" from a buffer 16 bytes short of a page", " page-16"),
    (r"memcpy 1 MiB in 64 KiB pieces into a 1 MiB block", "memcpy 64 KiB pieces"),
    (r"memcpy 1 MiB into a 1 MiB block", "memcpy 1 MiB"),
    (r" on 1 M .*", ""),
    (r"Copy 256 MiB ", "Copy "),
    (r", (\d+) threads?$", r" x\1"),
    (r"producer-consumer", "prod-cons"),
    (r" 8-1024 B", ""),
    (r" 8 B-8 KiB", ""),
]


def chart_label(case):
    for pattern, replacement in CHART_LABELS:
        case = re.sub(pattern, replacement, case)
    return case.replace('"', "'")


# What limits a case when its goal is missed, from profiles (perf) of these benchmarks.
LIMITS = [
    ("allocator", r"^pair (16|64|256|1024) B", "a pair is a pop and a push on the calling thread's own pool, "
                                               "the clearing of the slot as it is handed out (in line up to 128 "
                                               "bytes), two stores that mark the pool busy around each call, and "
                                               "a free found from the block's address (the segment map, the run "
                                               "descriptor and a multiply instead of the word in front of it), "
                                               "about 13 ns at every size; glibc's calloc/free pair in the same "
                                               "process moves between 11 and 37 ns from run to run with the heap "
                                               "state that earlier benchmarks leave, and the ratio with it"),
    ("allocator", r"^pair 4096", "the heap-class slot is cleared as far as asked with 32-byte vector stores "
                                 "(the C library's memset takes the string store from 2 KiB on, about half "
                                 "as fast here); that clear is most of the pair"),
    ("allocator", r"^pair 100000", "both clear the block: the thread's spare pages as far as the last owner "
                                   "wrote (100064 bytes here, 91% of the pair), glibc's calloc the 100000 "
                                   "bytes asked for; both are bound by that clear"),
    ("allocator-threads", r"^(pair|random)",
     "no lock and no shared write on the path: each thread's throughput is its own, and the figure at N "
     "threads is N times the slowest thread's, which the other builds on this shared 15-core machine slow "
     "from run to run (every allocator's scaling moves by 30% between runs)"),
    ("allocator-threads", r"^producer", "a block freed by the consumer is pushed with a compare-and-swap onto "
                                        "its chunk's list, which the producer takes back with one exchange per "
                                        "chunk, and cleared when the producer hands it out again"),
    ("allocator-threads", r"^(mixed|churn)", "a third of the time is clearing slots as they are handed out (as "
                                             "mi_zalloc must), a quarter MKfree (the run descriptor's loads for "
                                             "a free found by address), and the pop of a long-freed slot waits "
                                             "on the load of its link"),
    ("allocator-threads", r"^document", "half of the time is in the kernel: the pages that the arena gives back "
                                        "(free units after 20 ms, or at once past an eighth of what its runs "
                                        "hold) and the large-block cache unmaps are faulted in again (25.6k "
                                        "faults against mimalloc's 10.7k, which keeps everything); kept as "
                                        "mimalloc keeps them the time is 0.67x of its, at 1.6x its peak"),
    ("allocator-memory", r"^every placement", "reused pages are cleared as far as their last owner wrote (as "
                                              "calloc's reused chunks are), and 64 threads hand 32 shard locks of "
                                              "the arena to each other; about half of the munmap calls are "
                                              "thread stacks and the C library's own arenas"),
    ("allocator-memory", r"^(mixed|churn, 14 x 2)", "the arena's 32 shards: each thread's shard keeps partly "
                                                    "used units of its own (one shard: 36.5 MiB mixed, 28.7 MiB "
                                                    "with 2 idle predecessors), while fewer shards bring back "
                                                    "the lock hand-offs of 64 threads"),
    ("allocator-memory", r"^document", "the first-chunk order of the pool (a class's newest chunk hands out its "
                                       "unused slots before the older chunks' freed ones) touches 8.5 MiB of "
                                       "fresh slots in the second document; the rest is freed pages kept warm "
                                       "for a few milliseconds"),
    ("strings", r"^append", "DStringW grows by 32 units at a time (its documented growth rule), so building "
                            "1 MiB in 16-unit pieces reallocates at every second append; std::u16string "
                            "doubles its capacity"),
    ("format", r".", "the engine parses the format at run time, one directive after the other, where {fmt} "
                     "has it checked and split at compile time; the rest is the call through the library's "
                     "table, the arguments read through the va_list, and the copy of the line from the "
                     "stack into the string's buffer"),
    ("utf8", r"ASCII", "memcpy moves the cached 1 MiB at 25-35 GiB/s; the converters narrow or widen every "
                       "unit with vector packs and zero extensions, 16 or 32 at a time"),
    ("utf8", r".", "the vector kernels compress 8 or 16 candidates at a time through shuffle tables; a "
                   "mixed text changes path block by block"),
    ("numbers", r"^a2int", "std::from_chars is a template inlined into the caller's loop and returns the end "
                           "pointer in a register; a2int is an exported function reached through the shared "
                           "library's call table that hands its count back through memory, which the next "
                           "call's text pointer waits on: in the same loop an exported function that only "
                           "stores a constant count costs 3.7 ns a call where std::from_chars on 0..99 takes "
                           "about 3 ns, so short numbers cannot reach it; random signs cost a mispredicted "
                           "branch each, as they do std::from_chars"),
    ("streams", r"DReadWriteFile", "the library's own code is about 2% of the profile (one pread or pwrite "
                                   "per call, as the alternative); the rest is the kernel's, whose cost "
                                   "swings with the writeback of the dirty pages earlier rounds left"),
    ("streams", r"^read .*DMappedFile", "reads copy out of 8 MiB views of the file: each page fault maps a "
                                        "whole folio of the page cache where the file's pages came in large "
                                        "(written or read ahead in large pieces), but only 64 KiB where they "
                                        "came in small; with a busy second thread every view unmapped also "
                                        "costs a TLB shootdown, where read(2) copies without faults"),
    ("streams", r"^overwrite .*DMappedFile", "writes of a page or more are one pwrite each, after a seek to the "
                                             "file's end that finds a file cut short underneath: two system "
                                             "calls where pwrite makes one, which shows most in 4 KiB calls"),
    ("streams", r"^append .*DMappedFile", "each growing write also reserves the next granularity of the file "
                                          "(posix_fallocate) and measures the file: three system calls where "
                                          "write(2) makes one"),
    ("raster", r"^png stage", "the calling thread copies each band's rows into the pieces and writes the "
                              "compressed pieces in order while the pool compresses; what is missing is "
                              "processors that other work on the machine holds"),
    ("raster-job", r".", "the job's render and copy phases are the same for both formats; the PNG stage "
                         "adds its compression on every processor where the BMP job writes 18 times the "
                         "bytes"),
    ("raster", r".", "the render threads wait only at the end of the picture (two bands are locked at a "
                     "time); what is missing is processors that other work on the machine holds, and the "
                     "calling thread's unlock of each band (a write of the band to the scratch file)"),
    ("framebuffer", r"^write-lock .*mapping mode", "a write lock hands out its reused buffer zeroed, as a new one "
                                                   "would be, and its unlock copies the band into the raster's "
                                                   "view, from 1 MiB on with stores past the caches (memory "
                                                   "bandwidth: the cached copy the C library picks for these "
                                                   "sizes on this machine first reads every line it stores, "
                                                   "which halved the write-back)"),
    ("framebuffer", r"^write-lock", "a write lock hands out its reused buffer zeroed, as a new one would be, "
                                    "where pwrite sends a buffer as it is: the clear of the band is 14% of the "
                                    "profile at 1 MiB bands, the rest the kernel's copy into the file's pages"),
    ("framebuffer", r"^read-lock", "the band is read into the reused buffer by one pread or preadv of its rows "
                                   "(read/write mode: 71% of the profile is the kernel's copy, the library's own "
                                   "code and its look at the file's length 2%, the rest run-to-run noise of this "
                                   "shared machine) or copied out of the raster's view, whose first touch of each "
                                   "page faults (mapping mode)"),
    ("framebuffer", r"^Copy", "the copy's time is the kernel's, as for the alternative: page allocation and "
                              "zeroing for the new file or the new memory store (huge pages where the allocator "
                              "asks for them, whose faults zero 2 MiB at a time), block reservation; it swings "
                              "with the writeback and the memory earlier rounds left"),
    ("copy", r"sparse", "both copy only the data (four copy_file_range calls of 1 MiB); the tool then makes "
                        "the copy durable, and that fsync is about half its time (4 of 8 ms measured with "
                        "strace), a wait for the disk that cp leaves out; without it the tool takes 1.2x cp's "
                        "time"),
    ("copy", r".", "the tool makes the copy durable (fsync after the writeback it started chunk by chunk) "
                   "before renaming it, where cp does not wait for the disk; the copy itself is one "
                   "copy_file_range per 4 MiB chunk, as cp's one call, and the final fsync is most of the "
                   "time (0.63-0.67 s of 0.9 s measured with strace on a disk where dd conv=fsync of the "
                   "same GiB takes 1.5 s), so the ratio follows the disk's write speed"),
]

SUFFIX = re.compile(r"^(real_time|manual_time|process_time|threads:\d+|min_time:.*|repeats:\d+|iterations:\d+)$")


def parse_name(name):
    parts = [p for p in name.split("/") if not SUFFIX.match(p)]
    if len(parts) < 3:
        return None
    return parts[0], "/".join(parts[1:-1]), parts[-1]


def load(paths):
    """Returns {(family, case): {implementation: record}} and the context of the first file."""
    results, context, order = {}, None, []
    for path in paths:
        with open(path) as handle:
            data = json.load(handle)
        context = context or data.get("context", {})
        entries = data.get("benchmarks", [])
        has_median = any(e.get("aggregate_name") == "median" for e in entries)
        for entry in entries:
            if entry.get("error_occurred"):
                continue
            if has_median and entry.get("aggregate_name") != "median":
                continue
            if not has_median and entry.get("run_type", "iteration") != "iteration":
                continue
            parsed = parse_name(entry.get("run_name", entry["name"]))
            if parsed is None:
                continue
            family, case, impl = parsed
            threads = int(entry.get("threads", 1))
            if family.endswith("-threads"):
                case = "%s, %d thread%s" % (case, threads, "" if threads == 1 else "s")
            key = (family, case)
            if key not in results:
                results[key] = {}
                order.append(key)
            results[key][impl] = entry
    # Registration order (not the shuffled run order): the case's first benchmark, then threads.
    def position(key):
        entries = results[key].values()
        return (min(int(e.get("family_index", 0)) for e in entries),
                min(int(e.get("threads", 1)) for e in entries))
    order.sort(key=position)
    return results, context, order


def rate(entry):
    """Work per second: bytes, else items, else iterations."""
    for counter in ("bytes_per_second", "items_per_second"):
        if entry.get(counter):
            return float(entry[counter])
    seconds = float(entry["real_time"]) * {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[entry["time_unit"]]
    return 1.0 / seconds


def figure(family, entry):
    if entry.get("bytes_per_second"):
        value = float(entry["bytes_per_second"])
        return "%.2f GiB/s" % (value / 2**30) if value >= 2**30 else "%.0f MiB/s" % (value / 2**20)
    if entry.get("items_per_second"):
        per_second = float(entry["items_per_second"])
        if family.endswith("-threads"):
            return "%.1f M/s" % (per_second / 1e6)
        return format_time(1e9 / per_second)
    unit = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[entry["time_unit"]]
    return format_time(float(entry["real_time"]) * unit)


def format_time(ns):
    for limit, divisor, unit in ((1e3, 1, "ns"), (1e6, 1e3, "µs"), (1e9, 1e6, "ms")):
        if ns < limit:
            return ("%.1f %s" if ns / divisor < 100 else "%.0f %s") % (ns / divisor, unit)
    return "%.2f s" % (ns / 1e9)


def goals_for(family, case, alternative):
    return [g for g in GOALS if g[0] == family and re.search(g[1], case) and re.search(g[2], alternative)]


def command_output(command):
    try:
        return subprocess.run(command, capture_output=True, text=True, check=False).stdout.strip()
    except OSError:
        return ""


def machine():
    model = ""
    try:
        with open("/proc/cpuinfo") as handle:
            for line in handle:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    compiler = command_output(["c++", "--version"]).splitlines()
    libc = command_output(["ldd", "--version"]).splitlines()
    return [
        ("processors (`nproc`)", command_output(["nproc"])),
        ("CPU model", model or platform.processor()),
        ("kernel", platform.release()),
        ("C library", libc[0] if libc else ""),
        ("compiler", compiler[0] if compiler else ""),
    ]


def write_chart(families, path, work_dir):
    """One panel per family: clustered bars of our ratio against each alternative, log scale."""
    panels = []
    for index, (family, title, rows, alternatives) in enumerate(families):
        data_path = os.path.join(work_dir, "chart-%d.dat" % index)
        with open(data_path, "w") as handle:
            handle.write("case\t" + "\t".join('"%s"' % a for a in alternatives) + "\n")
            for case, ratios in rows:
                values = ["%.4f" % ratios[a] if a in ratios else "-" for a in alternatives]
                handle.write('"%s"\t%s\n' % (chart_label(case), "\t".join(values)))
        panels.append((title, data_path, len(alternatives), len(rows)))
    if not panels:
        return False
    height = 330 * len(panels)
    script = [
        "set terminal pngcairo size 1400,%d font 'sans,10'" % height,
        "set output '%s'" % path,
        "set multiplot layout %d,1" % len(panels),
        "set style data histograms",
        "set style histogram clustered gap 1",
        "set style fill solid 0.85 border -1",
        "set logscale y 2",
        "set grid ytics",
        "set ylabel 'our speed / theirs'",
        "set key outside right top noenhanced",
        "set xtics rotate by -25 noenhanced",
        "set datafile missing '-'",
        "set datafile separator '\\t'",
        "set bmargin 7",
        "set rmargin 22",
    ]
    for title, data_path, columns, _ in panels:
        plots = ", ".join(
            "'%s' using %d:xtic(1) title columnheader(%d)" % (data_path, column, column)
            for column in range(2, columns + 2))
        script += [
            "set title '%s (above 1: xvbase faster)' noenhanced" % title,
            "plot %s, 1 with lines lw 2 lc rgb 'black' notitle" % plots,
        ]
    script.append("unset multiplot")
    result = subprocess.run(["gnuplot"], input="\n".join(script), text=True, capture_output=True)
    if result.returncode != 0:
        sys.stderr.write(result.stderr)
        return False
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("json", nargs="+")
    parser.add_argument("--out", required=True)
    parser.add_argument("--chart", required=True)
    parser.add_argument("--note", action="append", default=[], help="a line for the run's settings")
    args = parser.parse_args()

    results, context, order = load(args.json)
    known = [f for f, _ in FAMILIES]
    titles = dict(FAMILIES)
    found = []
    for family, _ in order:
        if family not in found:
            found.append(family)
    found.sort(key=lambda f: known.index(f) if f in known else len(known))

    lines = ["# Benchmark results", ""]
    lines.append("Written by `make bench` (scripts/bench.sh) from the run below; do not edit by hand.")
    lines.append("Every ratio is **our speed / the alternative's speed**, both measured in the same process on")
    lines.append("the same data: above 1 xvbase is faster, below 1 slower. Figures are medians of the")
    lines.append("repetitions; times are per operation, rates are bytes or operations per second.")
    lines.append("")
    lines.append("![ratios](%s)" % os.path.basename(args.chart))
    lines.append("")
    lines.append("## Machine and run")
    lines.append("")
    lines.append("| | |")
    lines.append("|---|---|")
    for label, value in machine():
        lines.append("| %s | %s |" % (label, value))
    if context:
        lines.append("| date | %s |" % context.get("date", ""))
        lines.append("| Google Benchmark build | %s (the Debian package's own build; ours is Release) |"
                     % context.get("library_build_type", ""))
        if context.get("load_avg"):
            lines.append("| load average at the start | %s |" % ", ".join("%.2f" % v for v in context["load_avg"]))
    for note in args.note:
        label, _, value = note.partition("=")
        lines.append("| %s | %s |" % (label, value))
    lines.append("")

    chart_families = []
    missed = []
    for family in found:
        cases = [case for f, case in order if f == family]
        first_seen = {}
        for case in cases:
            for impl, entry in results[(family, case)].items():
                index = int(entry.get("family_index", 0))
                if impl != OURS and index < first_seen.get(impl, index + 1):
                    first_seen[impl] = index
        alternatives = sorted(first_seen, key=first_seen.get)
        lines.append("## %s" % titles.get(family, family))
        lines.append("")
        if family in NOTES:
            lines.append(NOTES[family])
            lines.append("")
        header = ["case", OURS]
        for alternative in alternatives:
            header += [alternative, "ratio"]
        header.append("goal")
        lines.append("| " + " | ".join(header) + " |")
        lines.append("|" + "---|" * len(header))
        rows = []
        for case in cases:
            entries = results[(family, case)]
            ours = entries.get(OURS)
            cells = [case, figure(family, ours) if ours else "—"]
            ratios = {}
            verdicts = []
            for alternative in alternatives:
                theirs = entries.get(alternative)
                if theirs is None:
                    cells += ["", ""]
                    continue
                cells.append(figure(family, theirs))
                if ours is None:
                    cells.append("")
                    continue
                ratio = rate(ours) / rate(theirs)
                ratios[alternative] = ratio
                cell = "%.2f" % ratio
                for goal in goals_for(family, case, alternative):
                    least = goal[3](context or {}) if callable(goal[3]) else goal[3]
                    met = ratio >= least
                    verdicts.append("%s (≥ %.2f vs %s)" % ("met" if met else "**missed**", least, alternative))
                    if not met:
                        missed.append((family, case, alternative, ratio, goal[4]))
                        cell = "**%s**" % cell
                cells.append(cell)
            cells.append("; ".join(verdicts))
            lines.append("| " + " | ".join(cells) + " |")
            if ratios:
                rows.append((case, ratios))
        lines.append("")
        if family.endswith("-threads"):
            lines += scaling_table(family, cases, results, [OURS] + alternatives, missed)
        if family.endswith("-memory"):
            lines += memory_table(family, cases, results, [OURS] + alternatives, missed)
        chart_families.append((family, titles.get(family, family), rows, alternatives))

    lines.append("## Goals missed")
    lines.append("")
    if missed:
        for family, case, alternative, ratio, wording in missed:
            lines.append("- %s, %s vs %s: %.2f (goal: %s)" % (titles.get(family, family), case, alternative,
                                                            ratio, wording))
            limit = next((text for f, pattern, text in LIMITS if f == family and re.search(pattern, case)), None)
            if limit:
                lines.append("  - limit: %s." % limit)
    else:
        lines.append("None.")
    lines.append("")

    work_dir = os.path.dirname(os.path.abspath(args.json[0]))
    if not write_chart(chart_families, args.chart, work_dir):
        lines.append("(The chart could not be drawn: gnuplot failed.)")
    with open(args.out, "w") as handle:
        handle.write("\n".join(lines))
    print("wrote %s and %s" % (args.out, args.chart))


def counter(entry, name):
    value = entry.get(name) if entry else None
    return float(value) if value is not None else None


def memory_table(family, cases, results, implementations, missed):
    """Peak and kept resident memory (and munmap calls) per case and implementation, with the goals."""
    lines = ["Memory (MiB above the process's start: peak / kept after freeing; munmap calls):", ""]
    header = ["case"] + implementations + ["goal"]
    lines.append("| " + " | ".join(header) + " |")
    lines.append("|" + "---|" * len(header))
    for case in cases:
        entries = results[(family, case)]
        cells = [case]
        for impl in implementations:
            entry = entries.get(impl)
            peak, kept, munmaps = (counter(entry, n) for n in ("peak_MiB", "kept_MiB", "munmaps"))
            if peak is None:
                cells.append("")
                continue
            cell = "%.0f / %.0f" % (peak, kept)
            if munmaps is not None:
                cell += "; %d munmap" % munmaps
            cells.append(cell)
        verdicts = []
        ours = entries.get(OURS)
        for goal_family, pattern, name, peer, most, wording in MEMORY_GOALS:
            if goal_family != family or not re.search(pattern, case):
                continue
            mine, theirs = counter(ours, name), counter(entries.get(peer), name)
            if mine is None or theirs is None:
                continue
            # Figures below 1 MiB count as 1, so that a near-empty peer does not make any figure a miss.
            ratio = max(mine, 1.0) / max(theirs, 1.0)
            met = ratio <= most
            verdicts.append("%s %s %.2f (≤ %.2f vs %s)" % ("met" if met else "**missed**", name, ratio, most, peer))
            if not met:
                missed.append((family, "%s, %s" % (case, name), peer, ratio, wording))
        cells.append("; ".join(verdicts))
        lines.append("| " + " | ".join(cells) + " |")
    lines.append("")
    for goal_family, few, many, step_threads, wording in GROWTH_GOALS:
        if goal_family != family or (family, few) not in results or (family, many) not in results:
            continue
        steps = step_threads
        growth = {}
        for impl in implementations:
            low = counter(results[(family, few)].get(impl), "peak_MiB")
            high = counter(results[(family, many)].get(impl), "peak_MiB")
            if low is not None and high is not None:
                growth[impl] = (high - low) / steps
        if not growth:
            continue
        lines.append("Peak growth per 14 idle threads (from the %s and %s cases): %s" % (
            few, many, ", ".join("%s %.2f MiB" % (impl, value) for impl, value in growth.items())))
        if OURS in growth and "mimalloc" in growth:
            met = growth[OURS] <= growth["mimalloc"]
            lines.append("- goal %s: %s" % (wording, "met" if met else "**missed**"))
            if not met:
                missed.append((family, "idle-thread growth", "mimalloc", growth[OURS], wording))
        lines.append("")
    return lines


def scaling_table(family, cases, results, implementations, missed):
    """Throughput at N threads over throughput at one thread, per implementation."""
    groups = {}
    for case in cases:
        match = re.match(r"^(.*), (\d+) threads?$", case)
        if match:
            groups.setdefault(match.group(1), {})[int(match.group(2))] = results[(family, case)]
    if not groups:
        return []
    lines = ["Scaling (throughput at N threads / at 1 thread, same process):", ""]
    verdicts = []
    counts = sorted({n for by_count in groups.values() for n in by_count if n > 1})
    header = ["case"] + ["%s %d thr" % (impl, n) for impl in implementations for n in counts]
    lines.append("| " + " | ".join(header) + " |")
    lines.append("|" + "---|" * len(header))
    for base, by_count in groups.items():
        if 1 not in by_count:
            continue
        cells = [base]
        for impl in implementations:
            single = by_count.get(1, {}).get(impl)
            for n in counts:
                entry = by_count.get(n, {}).get(impl)
                if not (entry and single):
                    cells.append("")
                    continue
                scaling = rate(entry) / rate(single)
                cell = "%.2f" % scaling
                for goal in SCALING_GOALS:
                    if impl == OURS and goal[0] == family and re.search(goal[1], base) and goal[2] == n:
                        met = scaling >= goal[3]
                        verdicts.append("- %s: %.2f, goal %s: %s" % (base, scaling, goal[4],
                                                                     "met" if met else "**missed**"))
                        if not met:
                            missed.append((family, "%s, scaling" % base, "1 thread", scaling, goal[4]))
                            cell = "**%s**" % cell
                cells.append(cell)
        lines.append("| " + " | ".join(cells) + " |")
    lines.append("")
    if verdicts:
        lines += verdicts + [""]
    return lines


if __name__ == "__main__":
    main()
