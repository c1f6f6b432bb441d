// The add-by-address dialog: asks for one panel's IPv4 address.
#pragma once

#include <cstdint>
#include <optional>

#include "linkrelay/message_box.hpp"
#include "linkrelay/strings.hpp"

namespace linkrelay {

enum AddPanelIds : int { ID_ADD_ADDRESS = 1005 };

// An IP address control: four fields, each blank or 0..255.
class AddPanelView {
public:
    virtual ~AddPanelView() = default;
    virtual void set_title(const std::string& title) = 0;
    virtual void set_address(uint32_t address) = 0;
    // How many of the four fields hold a number.
    virtual int filled_fields() const = 0;
    // Blank fields count as 0.
    virtual uint32_t address() const = 0;
    virtual void focus_address() = 0;
    virtual void close(int code) = 0;
};

class AddPanelDialog {
public:
    // `own_address`: the PC's first own IPv4 address, 0 when it has none.
    AddPanelDialog(AddPanelView& view, const Texts& texts, MessageBoxFn message_box, uint32_t own_address)
        : view_(view), texts_(texts), box_(std::move(message_box)), own_(own_address)
    {
    }

    // The address after the PC's own, as a likely neighbour.
    void initialise();
    void on_ok();
    void on_cancel() { view_.close(IDCANCEL); }

    std::optional<uint32_t> result() const { return result_; }

private:
    AddPanelView& view_;
    const Texts& texts_;
    MessageBoxFn box_;
    uint32_t own_;
    std::optional<uint32_t> result_;
};

}  // namespace linkrelay
