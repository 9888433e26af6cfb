// The emulated USB receiver fixture: include this one header.
#pragma once

#include "usbemu/bulk.h"
#include "usbemu/classic_board.h"
#include "usbemu/control.h"
#include "usbemu/faults.h"
#include "usbemu/kestrel_board.h"
#include "usbemu/signal.h"
#include "usbemu/testbed.h"
