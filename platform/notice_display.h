// Shows the platform's notices on the terminal's screen, in free cells of
// the status area: row 25, columns 5 to 29, between the tuning indicator and
// the file send field, which the terminal never writes.
#pragma once

// Takes a new notice and writes it, once the terminal's screen is set up;
// called by the event pump at every service.
void notice_display_service();
