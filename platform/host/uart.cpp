#include "uart.h"

namespace host {

LineFormat Uart::format() const
{
    LineFormat f;
    f.bps = divisor_ ? 115200u / divisor_ : 0;
    f.data_bits = (uint8_t)(5 + (lcr_ & LCR_WLS));
    if (!(lcr_ & LCR_PEN))
        f.parity = 'N';
    else if (lcr_ & LCR_SPAR)
        f.parity = (lcr_ & LCR_EPS) ? 'S' : 'M';  // stick parity: EPS set sends space (0), clear mark (1)
    else
        f.parity = (lcr_ & LCR_EPS) ? 'E' : 'O';
    f.stop_bits = (lcr_ & LCR_STB) ? 2 : 1;
    f.brk = (lcr_ & LCR_SBC) != 0;
    return f;
}

// The line is given the format only while the divisor latch is closed: a
// program opens the latch, writes both divisor bytes and closes it, and the
// half-written divisor in between must not reach a real device.
void Uart::apply_format()
{
    if (lcr_ & LCR_DLAB)
        return;
    LineFormat f = format();
    if (format_applied_ && f == applied_)
        return;
    applied_ = f;
    format_applied_ = true;
    line_.set_format(f);
    if (f.bps != 0 && thr_held_ >= 0 && !(mcr_ & MCR_LOOP)) {
        line_.send((uint8_t)thr_held_);
        thr_held_ = -1;
    }
}

// In loopback mode the outputs are cut off from the line and held inactive.
void Uart::apply_control()
{
    bool loop = mcr_ & MCR_LOOP;
    line_.set_control(!loop && (mcr_ & MCR_DTR), !loop && (mcr_ & MCR_RTS));
}

bool Uart::byte_ready()
{
    if (mcr_ & MCR_LOOP)
        return !loop_rx_.empty();
    // An unclocked UART (divisor 0) receives nothing.
    return divisor_ != 0 && line_.byte_available();
}

// Samples the input lines and gathers the delta bits since the last sample.
uint8_t Uart::modem_status()
{
    uint8_t now;
    if (mcr_ & MCR_LOOP) {
        // Loopback ties the outputs to the inputs inside the chip:
        // RTS to CTS, DTR to DSR, OUT1 to RI, OUT2 to DCD.
        now = (uint8_t)(((mcr_ & MCR_RTS) ? MSR_CTS : 0) | ((mcr_ & MCR_DTR) ? MSR_DSR : 0) |
                        ((mcr_ & MCR_OUT1) ? MSR_RI : 0) | ((mcr_ & MCR_OUT2) ? MSR_DCD : 0));
    } else {
        ModemLines m = line_.modem_lines();
        now = (uint8_t)((m.cts ? MSR_CTS : 0) | (m.dsr ? MSR_DSR : 0) | (m.ri ? MSR_RI : 0) |
                        (m.dcd ? MSR_DCD : 0));
        msr_delta_ |= (uint8_t)((m.cts_changed ? MSR_DCTS : 0) | (m.dsr_changed ? MSR_DDSR : 0) |
                                (m.ri_ended ? MSR_TERI : 0) | (m.dcd_changed ? MSR_DDCD : 0));
    }
    msr_delta_ |= msr_changes(msr_lines_, now);
    msr_lines_ = now;
    return (uint8_t)(now | msr_delta_);
}

uint8_t Uart::read(uint8_t offset)
{
    switch (offset & 7) {
    case UART_RBR:
        if (lcr_ & LCR_DLAB)
            return (uint8_t)(divisor_ & 0xFF);
        // With no byte held the register still holds the last one received.
        if (mcr_ & MCR_LOOP) {
            if (!loop_rx_.empty()) {
                rbr_ = loop_rx_.front();
                loop_rx_.pop_front();
            }
        } else if (byte_ready()) {
            rbr_ = line_.read_byte();
        }
        return rbr_;
    case UART_IER:
        if (lcr_ & LCR_DLAB)
            return (uint8_t)(divisor_ >> 8);
        return ier_;
    case UART_IIR: {
        uint8_t lsr = read_status_bits();
        uint8_t iir = IIR_NO_INT;
        if ((ier_ & IER_RDI) && (lsr & LSR_DR))
            iir = IIR_RDI;
        else if ((ier_ & IER_THRI) && thr_interrupt_) {
            iir = IIR_THRI;
            thr_interrupt_ = false;  // reading the IIR acknowledges a THRE interrupt
        } else if ((ier_ & IER_MSI) && msr_delta_)
            iir = IIR_MSI;
        return iir;
    }
    case UART_LCR:
        return lcr_;
    case UART_MCR:
        return mcr_;
    case UART_LSR:
        return read_status_bits();
    case UART_MSR: {
        uint8_t msr = modem_status();
        msr_delta_ = 0;  // reading the MSR clears its delta bits
        return msr;
    }
    default:  // UART_SCR
        return scr_;
    }
}

uint8_t Uart::read_status_bits()
{
    uint8_t lsr = 0;
    // DR first: asking the line for it may take bytes in and send what is
    // queued; asking for THRE takes nothing in (line.h). What this read
    // does not show is then still there for the idle wait to wake on.
    if (byte_ready())
        lsr |= LSR_DR;
    // Loopback takes the byte at once; otherwise the line says when it can
    // take one. An unclocked UART never empties its holding register.
    bool empty = (mcr_ & MCR_LOOP) ? true : (thr_held_ < 0 && divisor_ != 0 && line_.can_send());
    if (empty)
        lsr |= LSR_THRE | LSR_TEMT;
    return lsr;
}

void Uart::write(uint8_t offset, uint8_t value)
{
    switch (offset & 7) {
    case UART_THR:
        if (lcr_ & LCR_DLAB) {
            divisor_ = (uint16_t)((divisor_ & 0xFF00) | value);
            return;
        }
        if (mcr_ & MCR_LOOP)
            loop_rx_.push_back(value);
        else if (divisor_ != 0)
            line_.send(value);
        else
            thr_held_ = value;  // nothing shifts it out until a divisor is set
        thr_interrupt_ = true;
        return;
    case UART_IER:
        if (lcr_ & LCR_DLAB) {
            divisor_ = (uint16_t)((divisor_ & 0x00FF) | (value << 8));
            return;
        }
        ier_ = value & 0x0F;
        if (ier_ & IER_THRI)
            thr_interrupt_ = true;  // enabling the THRE interrupt with THR empty raises it
        return;
    case UART_FCR:
        return;
    case UART_LCR:
        lcr_ = value;
        apply_format();
        return;
    case UART_MCR: {
        uint8_t old = mcr_;
        mcr_ = value & MCR_MASK;
        if ((old ^ mcr_) & MCR_LOOP)
            loop_rx_.clear();
        apply_control();  // every write: the line may start with DTR raised by the device's open
        return;
    }
    case UART_LSR:
    case UART_MSR:
        return;  // read-only here
    default:  // UART_SCR
        scr_ = value;
        return;
    }
}

}
