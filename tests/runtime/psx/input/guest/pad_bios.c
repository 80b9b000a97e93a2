/* A game that leaves its pads to the BIOS: it hands InitPad two buffers,
   starts the service and reads the buttons out of the buffers. */
int bios_init_pad(volatile unsigned char *port1, int size1, volatile unsigned char *port2, int size2);
int bios_start_pad(void);
int bios_stop_pad(void);

void start_pads(volatile unsigned char *port1, int size1, volatile unsigned char *port2, int size2) {
  bios_init_pad(port1, size1, port2, size2);
  bios_start_pad();
}

void stop_pads(void) { bios_stop_pad(); }

/* The buttons held, a set bit each; -1 when the status byte says no pad
   answered. */
int pressed(const volatile unsigned char *buffer) {
  if (buffer[0] != 0) return -1;
  return ~(buffer[2] | buffer[3] << 8) & 0xFFFF;
}
