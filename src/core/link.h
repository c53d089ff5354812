// The core's seam to the instrument's line: the few byte services an update and its reading need,
// so that the dialogue runs the same over a serial port (core/serial_link.h) or in memory (tests).
#pragma once

// One instrument's line. Results follow the serial services': a count or 0 on success, a
// negative code on failure. Write may be called from one thread while another reads; two writers
// take turns.
class Link {
 public:
  virtual ~Link() = default;
  // Writes `count` bytes: the count written (short when the time-out passed), or a negative code
  // (the line is gone, or closed). Blocks until they are written, at most the line's write
  // time-out (1 s for the loader's ports).
  virtual int Write(const char* bytes, int count) = 0;
  // The next received byte (0..255), or a negative code. Blocks at most the read time-out; the
  // core reads only while BytesWaiting says bytes are there, so it never waits here.
  virtual int ReadByte() = 0;
  // Bytes received and waiting now (never flow control: more may come at any time); negative once
  // the line is lost. Does not block.
  virtual int BytesWaiting() = 0;
  // True once the line's far end has gone and every byte it sent before has been read. Does not
  // block.
  virtual bool Lost() = 0;
  // Waits up to `seconds` of real time until input is waiting: 1 when it is, 0 at the end of the
  // wait, negative once the line is lost or closed (then at once). For a reader with no event loop.
  virtual int WaitForInput(double seconds) = 0;
};
