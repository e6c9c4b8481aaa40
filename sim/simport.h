#pragma once

#include "serialport.h"

// The in-process virtual port: port map values "sim" and "sim:OPTIONS" (for example
// QT740_COM1=sim:axes=2,delay=50) open a port to a virtual controller in this process, with the
// results of a real port: a write hands the line to the controller, a read gives what has
// come by now, a reply comes after its delay and the wait for input sleeps until the next
// reply is due.
//
// OPTIONS are the keys of qt740sim without their dashes, separated by commas: axes=N, idn=TEXT
// (last, it takes the rest of the text), delay=MS, silent, pieces, piece-gap=MS, crlf,
// no-stage=AXIS, cw-limit=AXIS:POS, ccw-limit=AXIS:POS, soft-cw=AXIS:POS, soft-ccw=AXIS:POS,
// start=AXIS:POS, transcript=FILE. Options that do not parse make the opening fail; a transcript
// that cannot be written is reported on standard error and the port opens without it.
//
// The controller behind a value stays powered for the life of the process: closing the port
// and opening it again (a port switch) finds it as it was left, its axes where they stood.
// Each distinct value has a controller of its own.

// Makes "sim" a scheme of the port map. Call it before the first port is opened; calling it
// again does nothing more.
void registerSimScheme();

// Switches every virtual controller off: the next opening of a "sim" value starts a fresh
// one (axes at their start positions, new transcript). For tests that need a known start.
void resetSimControllers();
