// Panel part of the matrix editor: a grid of numbers, one row per source and
// one column per target, edited by dragging with the mouse.
//
// The grid lives in a GainMatrix. Its stored form goes to "Matrix Value
// Store" (pin 0), which the host saves with the patch; its wire form, a
// reset message "R(S,T,N)..." and, for long matrices, append messages
// "A...", each at most 1500 characters, goes to "Matrix Values" (pin 1),
// which the host carries to the mixer. Every edit stores and sends at once.
//
// Colours derived per channel (integer division):
//   line = (text + 5 x background) / 6,  dim = (text + 2 x background) / 3.
// A drag adds, per pixel moved up, keys x step[decimalPlaces] where keys is
// 0.1 with Control, else 10 with Shift, else 1, and step is {1, 1, 0.1}.
#pragma once

#include <memory>

#include "framework/gui_module.h"
#include "matrix_text/gain_matrix.h"

class MatrixPanel : public GuiModule {
 public:
  MatrixPanel(HostCallback host, void* hostData);
  ~MatrixPanel() override;

  void open(bool initialised) override;
  void paint(void* deviceContext, PanelSize* size) override;
  void onMouseDown(PanelSize* size, int32_t keys, PanelPoint point) override;
  void onMouseUp(PanelSize* size, int32_t keys, PanelPoint point) override;
  void onMouseMove(PanelSize* size, int32_t keys, PanelPoint point) override;
  void onAudioMessage(int32_t value, int32_t size, void* data) override;
  void onPinChanged(GuiPin* pin) override;

  void deriveColours();
  void buildNumberFormat();

  // Storage and sending.
  void resizeMatrix();
  void storeMatrix();
  void sendMatrix();
  void readStoredMatrix();

 private:
  struct Cell {
    int source = -1;
    int target = -1;
  };

  // Host calls for pins, by description index.
  int32_t readInt(int32_t pin);
  float readFloat(int32_t pin);
  void writeInt(int32_t pin, int32_t value);
  void writeFloat(int32_t pin, float value);

  void writeBuiltInSettings();
  void readSettings();
  // Rows and columns that exist both in the panel's counts and in the matrix.
  int rowCount() const;
  int columnCount() const;
  // The first cell, in row order, whose hit rectangle holds the point.
  Cell cellAt(const PanelSize& size, PanelPoint point) const;
  void drawGrid(void* deviceContext, const PanelSize& size);

  // The stored text and the sends, written into one buffer that is made
  // with the panel: the reset message, whose text after the "R" is the
  // stored form. Written again only when the cells differ from the ones it
  // was written from, and not touched while a host call holds it (a host
  // that calls back then gets texts made apart from it).
  bool wireTextReady();
  void storeText(const char* text);
  void sendWireText();

  std::unique_ptr<matrix_text::GainMatrix> matrix;
  std::unique_ptr<char[]> wireText;
  size_t wireTextLength = 0;
  matrix_text::GainMatrix wireTextFrom{1, 1, 0.0f, 0.0f};
  bool wireTextWritten = false;
  bool wireTextLent = false;
  int sources = 2;
  int targets = 2;
  uint32_t backgroundColour = 0x623100;
  uint32_t textColour = 0xFFFF80;
  uint32_t lineColour = 0;
  uint32_t dimColour = 0;
  int fontIndex = 2;
  int fontSize = 12;
  int rowSpacing = 20;
  int columnSpacing = 30;
  float minValue = -100.0f;
  float maxValue = 100.0f;
  float defaultValue = 0.0f;
  int numberWidth = 3;
  int decimalPlaces = 0;
  bool leadingZeros = false;
  bool hideZeros = false;
  bool horizontalLines = true;
  char numberFormat[12] = {};
  int storeDepth = 0;
  int dragSource = -1;
  int dragTarget = -1;
  PanelPoint pressPoint{0, 0};
  int64_t dragApplied = 0;  // pixels; wide so no pair of points can overflow it
  PanelPoint lastClickPoint{0, 0};
};
