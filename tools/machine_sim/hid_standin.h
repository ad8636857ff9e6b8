#pragma once
// Test hooks of the HID stand-in (libkelo_hid_standin.so), for tests linked
// against it: failures of the HID library on demand, and a count of the
// device handles the program holds.
extern "C" {

// The next `count` calls of hid_write (of hid_read_timeout) return `result`
// and move nothing; a count of 0 ends what is left of an earlier request.
void kelo_hid_standin_force_write(int result, int count);
void kelo_hid_standin_force_read(int result, int count);
// The same for the calls of hid_read_timeout that wait (a time-out other
// than 0): a read of an answer, not a drain of what has arrived.
void kelo_hid_standin_force_waiting_read(int result, int count);

// Handles open now, and the most that were open at once since the last
// reset of that peak.
int kelo_hid_standin_open_handles(void);
int kelo_hid_standin_peak_handles(void);
void kelo_hid_standin_reset_peak(void);
}
