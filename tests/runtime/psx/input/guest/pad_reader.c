/* A game's own pad driver in miniature: it polls the port-1 pad through the
   controller serial port, byte by byte, waiting for each reply and for the
   pad's /ACK the way such drivers do, and notes when each came. */
#include "pad_reader.h"

#define IO8(address) (*(volatile unsigned char*)(address))
#define IO16(address) (*(volatile unsigned short*)(address))
#define IO32(address) (*(volatile unsigned int*)(address))
#define JOY_DATA IO8(0x1F801040)
#define JOY_STAT IO32(0x1F801044)
#define JOY_MODE IO16(0x1F801048)
#define JOY_CTRL IO16(0x1F80104A)
#define JOY_BAUD IO16(0x1F80104E)
#define I_STAT IO32(0x1F801070)
#define TIMER2 IO32(0x1F801120)

#define STAT_RX_NOT_EMPTY 0x2
#define STAT_ACK_LOW 0x80
#define CTRL_ACKNOWLEDGE 0x10
#define IRQ_CONTROLLER 0x80
#define ACK_WAIT_LIMIT 3000

static unsigned short since(unsigned short start) { return (unsigned short)(TIMER2 - start); }

void read_pad(unsigned int* results, unsigned int control) {
  static const unsigned char sent[5] = {0x01, 0x42, 0x00, 0x00, 0x00};
  JOY_MODE = 0x000D;
  JOY_BAUD = 0x0088;
  JOY_CTRL = control;
  I_STAT = ~IRQ_CONTROLLER;
  for (int i = 0; i < 5; ++i) {
    unsigned int* out = results + i * PAD_RESULT_WORDS;
    const unsigned short start = (unsigned short)TIMER2;
    JOY_DATA = sent[i];
    while ((JOY_STAT & STAT_RX_NOT_EMPTY) == 0) {
    }
    out[PAD_RESULT_READY] = since(start);
    out[PAD_RESULT_RX] = JOY_DATA;
    out[PAD_RESULT_ACK] = 0xFFFF;
    while (since(start) < ACK_WAIT_LIMIT) {
      if (JOY_STAT & STAT_ACK_LOW) {
        const unsigned short low = (unsigned short)TIMER2;
        out[PAD_RESULT_ACK] = (unsigned short)(low - start);
        while (JOY_STAT & STAT_ACK_LOW) {
        }
        out[PAD_RESULT_ACK_LOW] = since(low);
        break;
      }
    }
    out[PAD_RESULT_IRQ] = (I_STAT & IRQ_CONTROLLER) != 0;
    I_STAT = ~IRQ_CONTROLLER;
    JOY_CTRL = control | CTRL_ACKNOWLEDGE;
  }
  JOY_CTRL = 0;
}
