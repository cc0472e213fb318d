// The band's stations and their texts.
#include "dsk/band/roster.h"

namespace dsk {

// Supplies the simulated band with its fixed table of stations and builds the texts they send.
// band_simulator takes stations from the front of the table and pairs two neighbours only when
// their frequency_hz values are exactly equal, so partners must stay adjacent: 730.0 in the fourth
// and fifth entries makes a contact, while 1460.0 stands alone and gets the CQ script.
const std::vector<band_operator>& band_roster() {
  static const std::vector<band_operator> roster = {
      {"QX7TOL", "Arvo", "Lindholm", "Rig is a home-made 20 W transceiver into a dipole.", 1000.0,
       2.3, 0.0},
      {"Q2ZMV", "Bente", "Kestrel Bay", "Running 35 W into a vertical on the garage roof.", 1000.0,
       -1.6, -2.0},
      {"Q9RDA", "Ilse", "Sorvik", "Rig here is 10 W to a long wire.", 1460.0, 0.8, -4.0},
      {"Q4LVN", "Tomas", "Kallmere", "50 W and a loop in the attic.", 730.0, -0.9, 3.0},
      {"Q8JEK", "Mirela", "Dunvale", "5 W from a kit radio, a wire in the apple tree.", 730.0, 1.7,
       -6.0},
      {"Q3PUF", "Odd", "Brannstad", "100 W into a three element beam.", 1920.0, -2.1, 1.0},
      {"Q6WEN", "Saskia", "Ostmarsh", "Rig is 25 W, antenna a half wave end fed.", 2310.0, 0.4,
       -3.0},
      {"Q1YAR", "Lauri", "Vallo Point", "15 W to a delta loop.", 2310.0, -2.8, -8.0},
  };
  return roster;
}

// Speaker 0 is a throughout; for the contact with the roles swapped, the simulator replaces each
// speaker with 1 - speaker so that it again indexes the channel's members.
std::vector<band_over> band_contact_script(const band_operator& a, const band_operator& b) {
  // As std::string these can be joined to literals with +, which two char pointers cannot.
  const std::string ca = a.call;
  const std::string cb = b.call;
  const std::string na = a.name;
  const std::string nb = b.name;
  return {
      {0, "CQ CQ CQ de " + ca + " " + ca + " " + ca + "\r\nCQ CQ CQ de " + ca + " " + ca + " " +
              ca + " pse k\r\n"},
      {1, ca + " " + ca + " de " + cb + " " + cb + " " + cb + " kn\r\n"},
      {0, cb + " de " + ca +
              "\r\nGood day and thanks for the call. Your signal is 599 here. "
              "Name is " +
              na + ", QTH " + a.qth + ". " + a.rig + "\r\nHow copy? " + cb + " de " + ca +
              " kn\r\n"},
      {1, ca + " de " + cb + "\r\nFB " + na +
              ", solid copy. You are 579 with a little QSB. "
              "My name is " +
              nb + ", QTH " + b.qth + ". " + b.rig + " Weather is grey and windy.\r\n" + ca +
              " de " + cb + " kn\r\n"},
      {0, cb + " de " + ca + "\r\nAll copied, " + nb + ", thanks. 73 and hope to meet you again. " +
              cb + " de " + ca + " sk\r\n"},
      {1, ca + " de " + cb + " 73 " + na + ", bye bye. " + ca + " de " + cb + " sk ee\r\n"},
  };
}

// Both overs use speaker 0, the channel's only member; the simulator waits 1.5 to 4 s after each,
// then 20 to 60 s more before repeating.
std::vector<band_over> band_cq_script(const band_operator& a) {
  const std::string c = a.call;
  return {
      {0, "CQ CQ CQ de " + c + " " + c + " " + c + " pse k\r\n"},
      {0, "CQ CQ de " + c + " " + c + " " + c + " " + a.qth + " pse k\r\n"},
  };
}

}  // namespace dsk
