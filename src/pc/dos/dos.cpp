// INT 21h: the DOS services of the machine, a thin dispatcher on AH that
// unpacks the registers into the typed services of dos_*.cpp.
#include <cstring>
#include <string>

#include "pc/boot.h"
#include "pc/dos/dos.h"
#include "pc/dos/dos_internal.h"
#include "pc/machine.h"

namespace pc {
namespace {


void succeed(Regs& r) { r.set_carry(false); }

void fail(Regs& r, int error) {
  r.ax = uint16_t(error);
  r.set_carry(true);
}

// An ASCIIZ string from machine memory; false when it runs past DOS_PATH_MAX.
bool read_asciiz(uint16_t segment, uint16_t offset, char (&out)[DOS_PATH_MAX]) {
  for (int i = 0; i < DOS_PATH_MAX; ++i) {
    out[i] = char(peek_byte(segment, uint16_t(offset + i)));
    if (out[i] == '\0') return true;
  }
  out[DOS_PATH_MAX - 1] = '\0';
  return false;
}

void select_drive(Regs& r) { r.set_al(uint8_t(dos::select_drive(r.dl()))); }

void current_drive(Regs& r) { r.set_al(uint8_t(dos::current_drive())); }

void get_date(Regs& r) {
  DosDate d = dos::get_date();
  r.cx = d.year;
  r.set_dh(d.month);
  r.set_dl(d.day);
  r.set_al(d.weekday);
}

void set_date(Regs& r) {
  uint16_t bx = r.bx;
  r.set_al(dos::set_date(r.cx, r.dx, &bx));
  r.bx = bx;
}

void get_time(Regs& r) {
  take_midnight_flag();
  DosTime t = dos::get_time();
  r.set_ch(t.hour);
  r.set_cl(t.minute);
  r.set_dh(t.second);
  r.set_dl(t.hundredths);
}

void set_vector_of(Regs& r) { set_vector(r.al(), FarPtr{r.ds, r.dx}); }

void get_vector_of(Regs& r) {
  FarPtr v = get_vector(r.al());
  r.es = v.segment;
  r.bx = v.offset;
}

void version(Regs& r) {
  r.ax = 0x0005;  // 5.00
  r.bx = 0;
  r.cx = 0;
}

// The services that take a path in DS:DX.
void with_path(Regs& r, int (*service)(Regs&, const char*)) {
  char path[DOS_PATH_MAX];
  if (!read_asciiz(r.ds, r.dx, path)) return fail(r, DOS_ERR_PATH_NOT_FOUND);
  int err = service(r, path);
  if (err != DOS_OK) return fail(r, err);
  succeed(r);
}

int change_dir(Regs&, const char* path) { return dos::change_dir(path); }

int create_file(Regs& r, const char* path) {
  uint16_t handle = 0;
  int err = dos::create_file(path, r.cx, &handle);
  if (err == DOS_OK) r.ax = handle;
  return err;
}

int create_new_file(Regs& r, const char* path) {
  uint16_t handle = 0;
  int err = dos::create_new_file(path, &handle);
  if (err == DOS_OK) r.ax = handle;
  return err;
}

int open_file(Regs& r, const char* path) {
  uint16_t handle = 0;
  int err = dos::open_file(path, r.al(), &handle);
  if (err == DOS_OK) r.ax = handle;
  return err;
}

void close_file(Regs& r) {
  int err = dos::close_file(r.bx);
  if (err != DOS_OK) return fail(r, err);
  succeed(r);
}

void read_file(Regs& r) {
  uint16_t done = 0;
  int err = dos::read_file(r.bx, r.ds, r.dx, r.cx, &done);
  if (err != DOS_OK) return fail(r, err);
  r.ax = done;
  succeed(r);
}

void write_file(Regs& r) {
  uint16_t done = 0;
  int err = dos::write_file(r.bx, r.ds, r.dx, r.cx, &done);
  if (err != DOS_OK) return fail(r, err);
  r.ax = done;
  succeed(r);
}

void seek_file(Regs& r) {
  uint32_t position = 0;
  int32_t offset = int32_t((uint32_t(r.cx) << 16) | r.dx);
  int err = dos::seek_file(r.bx, r.al(), offset, &position);
  if (err != DOS_OK) return fail(r, err);
  r.dx = uint16_t(position >> 16);
  r.ax = uint16_t(position);
  succeed(r);
}

void current_dir(Regs& r) {
  std::string dir;
  int err = dos::current_dir(r.dl(), dir);
  if (err != DOS_OK) return fail(r, err);
  copy_to(r.ds, r.si, dir.c_str(), dir.size() + 1);
  succeed(r);
}

void allocate(Regs& r) {
  uint16_t segment = 0, largest = 0;
  int err = dos::allocate(r.bx, &segment, &largest);
  if (err != DOS_OK) {
    r.bx = largest;
    return fail(r, err);
  }
  r.ax = segment;
  succeed(r);
}

void release(Regs& r) {
  int err = dos::release(r.es);
  if (err != DOS_OK) return fail(r, err);
  succeed(r);
}

void resize(Regs& r) {
  uint16_t largest = 0;
  int err = dos::resize(r.es, r.bx, &largest);
  if (err != DOS_OK) {
    r.bx = largest;
    return fail(r, err);
  }
  succeed(r);
}

void dos_interrupt(Regs& r) {
  switch (r.ah()) {
    case DOS_DISPLAY_OUTPUT: return dos::display_output(r);      // display output: DL
    case DOS_DISPLAY_STRING: return dos::display_string(r);      // display string: DS:DX up to '$'
    case DOS_SELECT_DRIVE: return select_drive(r);              // select drive: DL (0 = A:)
    case DOS_CURRENT_DRIVE: return current_drive(r);            // current drive: AL
    case DOS_SET_VECTOR: return set_vector_of(r);               // set vector AL to DS:DX
    case DOS_GET_DATE: return get_date(r);                      // get date: CX year, DH month, DL day
    case DOS_SET_DATE: return set_date(r);                      // set date (and the multitasker's test)
    case DOS_GET_TIME: return get_time(r);                      // get time: CH:CL:DH.DL
    case DOS_VERSION: return version(r);                        // DOS version
    case DOS_GET_VECTOR: return get_vector_of(r);               // get vector AL into ES:BX
    case DOS_CHANGE_DIR: return with_path(r, change_dir);       // change directory DS:DX
    case DOS_CREATE: return with_path(r, create_file);          // create DS:DX with attributes CX
    case DOS_OPEN: return with_path(r, open_file);              // open DS:DX with access and share AL
    case DOS_CLOSE: return close_file(r);                       // close handle BX
    case DOS_READ: return read_file(r);                         // read CX bytes of BX into DS:DX
    case DOS_WRITE: return write_file(r);                       // write CX bytes of DS:DX to BX
    case DOS_SEEK: return seek_file(r);                         // seek BX by CX:DX from origin AL
    case DOS_CURRENT_DIR: return current_dir(r);                // current directory of drive DL into DS:SI
    case DOS_ALLOCATE: return allocate(r);                      // allocate BX paragraphs
    case DOS_RELEASE: return release(r);                        // free the block at ES
    case DOS_RESIZE: return resize(r);                          // resize the block at ES to BX
    case DOS_EXEC: return dos::exec(r);                          // execute a program
    case DOS_TERMINATE: terminate(r.al());                      // terminate with return code AL
    case DOS_RETURN_CODE: return dos::get_return_code(r);        // return code of the last program
    case DOS_CREATE_NEW: return with_path(r, create_new_file);  // create DS:DX unless it exists
    default: return fail(r, DOS_ERR_INVALID_FUNCTION);
  }
}

}  // namespace

bool install_dos() {
  dos::reset_drives();
  dos::reset_files();
  dos::reset_memory();
  set_vector(INT_DOS, install_routine(dos_interrupt));
  install_multiplex();
  return true;
}

}  // namespace pc
