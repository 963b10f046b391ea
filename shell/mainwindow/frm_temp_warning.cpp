/*
 * Fetches the warning's five texts through `translate` once, at construction, so a later language
 * change does not reach a warning already made.
 */
#include "shell/mainwindow/frm_temp_warning.h"

CTempWarning::CTempWarning(std::function<std::u16string(const std::u16string&)> translate)
    : caption(translate(u"Temperature Warning")),
      title(translate(u"High Temperature Warning.")),
      text(translate(u"The unit's internal temperature is too high.")),
      advice(translate(u"The unit may shut down at any moment.")),
      closeCaption(translate(u"Close")) {}
