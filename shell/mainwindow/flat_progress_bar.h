// The flat progress bar control (shell/mainwindow/controls/).
#pragma once

#include "shell/mainwindow/controls/flat_progress_bar.h"
