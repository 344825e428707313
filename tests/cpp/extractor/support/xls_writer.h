// XLS workbooks written by code: BIFF8 records (shared strings split over CONTINUE records as
// Excel splits them, formulas with their cached results and the STRING record of a text result)
// in a compound file (FAT, DIFAT and directory laid out as the format wants). The pieces are
// public so that hostile generators can assemble what no spreadsheet program would write.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ts::extractor::testing {

struct XlsCell {
  unsigned row = 0;     // 0-based
  unsigned column = 0;  // 0-based
  enum Kind {
    kText,           // shared string (LABELSST)
    kLabel,          // inline text (LABEL)
    kNumber,         // NUMBER
    kRk,             // RK: an integer that fits 30 bits
    kBool,           // BOOLERR, number 0 or 1
    kError,          // BOOLERR, number is the error code
    kFormulaNumber,  // FORMULA with a cached number
    kFormulaText,    // FORMULA with a cached text (STRING record)
    kFormulaBool,
    kFormulaError,  // =1/0 for the code 0x07 (#DIV/0!), else =NA()
  } kind = kText;
  std::string text;
  double number = 0;
  // Cell format: 0 general, 1 date "YYYY-MM-DD", 2 date and time "YYYY-MM-DD HH:MM:SS",
  // 3 percent "0.00%", 4 the built-in date format 14, 5 the boolean format spreadsheet programs
  // write ("TRUE";"TRUE";"FALSE").
  unsigned format = 0;
};

struct XlsSheet {
  std::string name;
  std::vector<XlsCell> cells;
};

std::string make_xls(const std::vector<XlsSheet>& sheets, bool date1904 = false);

// One BIFF record.
std::string biff_record(std::uint16_t type, const std::string& data);
// BOF of the workbook globals (type 0x0005) or of a worksheet (0x0010), BIFF8.
std::string biff_bof(std::uint16_t substream);
std::string biff_eof();
// A worksheet's BOUNDSHEET record pointing at `offset` in the stream.
std::string biff_boundsheet(const std::string& name, std::uint32_t offset);
// A NUMBER cell record.
std::string biff_number(unsigned row, unsigned column, double value, unsigned xf = 15);
// A LABELSST cell record.
std::string biff_label_sst(unsigned row, unsigned column, std::uint32_t index);

// A compound file (version 3, 512-byte sectors) holding the streams in its root storage; streams
// shorter than 4096 bytes are padded to it, so that none goes to the mini stream.
struct CompoundStream {
  std::u16string name;
  std::string data;
};
std::string make_compound_file(const std::vector<CompoundStream>& streams);

// A compound file whose directory holds `entries` stream entries that all start at the same
// chain of `chain_sectors` sectors.
std::string make_shared_chain_compound_file(std::size_t entries, std::size_t chain_sectors);

}  // namespace ts::extractor::testing
