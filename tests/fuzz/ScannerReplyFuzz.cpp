// Fuzz target: the scanner's side of every exchange. A scanner opened on a
// bus whose IN pipe answers from the input (reply data, status blocks, the
// sense data of the automatic REQUEST SENSE, short reads, time-outs and
// failures) runs the commands that read replies. Every command must end in
// a verdict with bounded texts, never read or write outside its buffers,
// and count no more bytes than it asked for.
//
// Input: byte 0 picks the model (with or without read check); then, per
// command, one byte picks the command, and each read of the IN pipe takes
// one byte: 0xFE a failed transfer; 0xFF a transaction time-out after the
// next byte's tenths of a second, with as many bytes as the byte after says;
// else that many bytes (at most as many as asked) from the rest of the input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "FujiCmds.h"
#include "ScriptedUsb.h"

namespace {

using namespace ZuzuvovOvav;
namespace usb = quirel::usb;

class ReplyInterface : public usb::UsbInterface {
 public:
  ReplyInterface(const uint8_t* data, size_t size, quirel::testing::FakeClock* clock)
      : mData(data), mSize(size), mClock(clock) {}
  usb::IOReturn Open() override { return 0; }
  usb::IOReturn Close() override { return 0; }
  usb::IOReturn WritePipe(int, const void*, uint32_t, uint32_t, uint32_t) override {
    return mAt < mSize ? 0 : usb::kIOReturnNotResponding;
  }
  usb::IOReturn ReadPipe(int, void* buf, uint32_t* size, uint32_t, uint32_t) override {
    const uint32_t asked = *size;
    *size = 0;
    if (mAt >= mSize) return usb::kIOReturnNotResponding;
    const uint8_t c = mData[mAt++];
    if (c == 0xFE) return usb::kIOReturnError;
    usb::IOReturn rc = 0;
    uint32_t n = c;
    if (c == 0xFF) {
      // A time-out may carry the bytes that arrived before it.
      mClock->Advance(100000ull * Byte());
      rc = usb::kIOUSBTransactionTimeout;
      n = Byte();
    }
    if (n > asked) n = asked;
    if (n > mSize - mAt) n = uint32_t(mSize - mAt);
    std::memcpy(buf, mData + mAt, n);
    mAt += n;
    *size = n;
    return rc;
  }
  usb::IOReturn ClearPipeStallBothEnds(int) override { return 0; }

  uint8_t Byte() { return mAt < mSize ? mData[mAt++] : 0; }
  bool Done() const { return mAt >= mSize; }

 private:
  const uint8_t* mData;
  size_t mSize;
  size_t mAt = 0;
  quirel::testing::FakeClock* mClock;
};

[[noreturn]] void Fault() { __builtin_trap(); }

void CheckText(const char* text) {
  if (strnlen(text, kMsgLen) >= size_t(kMsgLen)) Fault();
}

// Sends the command and checks the verdict every caller relies on.
void Run(Command& cmd) {
  const int code = cmd.SendToScanner();
  CheckText(cmd.mErrMsg);
  CheckText(cmd.mSenseMsg);
  if (code != 0 && cmd.mErrMsg[0] == 0) Fault();
  if (cmd.ReceivesData() && cmd.mResult.mXferCount > uint32_t(cmd.GetRcvBytesLen())) Fault();
  if (code == 0 && cmd.mResult.mStatus == kScsiCheckCondition && cmd.mCdb[0] != 0x03 && cmd.mSenseMsg[0] == 0)
    Fault();
  const CommandOutcome outcome(cmd, code);
  CheckText(outcome.Text());
  if (!outcome.Good() && outcome.Text()[0] == 0 && outcome.NamesCause()) Fault();
  const Result& r = outcome.GetResult();
  volatile bool any = IsDataNotReady(r) || IsUnitNotReady(r) || IsEndOfSide(r) || IsEndOfMedium(r) ||
                      IsPaperError(r) || IsHopperEmpty(r) || IsFeederError(r);
  (void)any;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  quirel::testing::FakeClock clock;
  quirel::testing::ScriptedBus bus;
  constexpr uint32_t kLocation = 0x14100000;
  // fi-7160 reads on after a short read; fi-4340C ends the data phase there.
  quirel::testing::ScriptedDevice* dev =
      bus.Add(kFujitsuVendorId, (data[0] & 1) ? 0x132E : 0x10CF, kLocation);
  auto owned = std::make_unique<ReplyInterface>(data + 1, size - 1, &clock);
  ReplyInterface* in = owned.get();
  dev->nextInterface = std::move(owned);
  Device device;
  if (!device.FindScanner(kLocation)) Fault();

  for (int commands = 0; commands < 64 && !in->Done(); ++commands) {
    switch (in->Byte() % 9) {
      case 0: {
        Cmd_InquiryStd c(device);
        Run(c);
        CheckText(c.mVendor), CheckText(c.mProductText), CheckText(c.mRevision);
        if (strlen(c.mVendor) > 8 || strlen(c.mProductText) > 16 || strlen(c.mRevision) > 3) Fault();
        break;
      }
      case 1: {
        Cmd_InquiryEvpd c(device);
        Run(c);
        break;
      }
      case 2: {
        Cmd_RequestSense c(device);
        Run(c);
        break;
      }
      case 3: {
        Cmd_ReceiveDiagnosticResults__FirmwareVersion c(device);
        Run(c);
        for (const auto& v : c.mVersion)
          if (strnlen(v, sizeof v) >= sizeof v) Fault();
        break;
      }
      case 4: {
        Cmd_ReceiveDiagnosticResults__Counts c(device);
        Run(c);
        break;
      }
      case 5: {
        Cmd_ReadPixelSize c(device);
        Run(c);
        break;
      }
      case 6: {
        Cmd_GetHardwareStatus c(device);
        Run(c);
        break;
      }
      case 7: {
        // A read of up to 64 KiB, the rest of the side or a whole block.
        Cmd_ReadImage c(device, (in->Byte() & 1) ? kWindowBack : kWindowFront, 256 * in->Byte());
        Run(c);
        break;
      }
      default: {
        Cmd_ScannerControl c(device, Cmd_ScannerControl::kLampReadyCheck);
        Run(c);
        break;
      }
    }
  }
  return 0;
}
