// The frame's tests capture trace lines with the viewer's own test kit.
#pragma once

#include "platform/loomtrace/tests/trace_viewer_capture.h"
