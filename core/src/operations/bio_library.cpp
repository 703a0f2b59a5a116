/*
 * Runs single bio-enrolment exchanges through libfido2 and turns its result codes into error texts
 * or failures. Library objects live in unique_ptrs whose deleters pass the address of a local
 * pointer, because the free functions take a pointer to a pointer. Renaming and removal first
 * build a template object with make_bio_template and then send it. When an exchange fails, callers
 * ask is_pin_refusal whether a second attempt makes sense and call flip_bio_switch before making
 * it.
 */
#include "operations/bio_library.h"

#include <cbor.h>

#include "model/library_error.h"
#include "transport/cbor_item.h"

namespace qxv_fido_core::fido {
namespace {

struct BioInfoDeleter {
  void operator()(fido_bio_info_t* info) const { fido_bio_info_free(&info); }
};
struct TemplateArrayDeleter {
  void operator()(fido_bio_template_array_t* array) const { fido_bio_template_array_free(&array); }
};

corvyn::Result<void> checked(int fido_result) {
  if (fido_result != FIDO_OK) return corvyn::make_error(library_error_text(fido_result));
  return {};
}

// maxTemplateFriendlyName (member 0x08 of the sensor information), which libfido2 reads but does not hand
// out; 0 when the reply holds none.
std::uint32_t max_name_length(const std::vector<std::uint8_t>& reply) {
  // Byte 0 is the CTAP status and the CBOR map starts at byte 1, so a one-byte reply has nothing
  // to decode.
  if (reply.size() < 2 || reply[0] != 0) return 0;
  auto item = cbor_decode(std::span(reply).subspan(1));
  if (!item) return 0;
  const cbor_item_t* value = cbor_map_find(item->get(), 0x08);
  if (value == nullptr || !cbor_isa_uint(value)) return 0;
  const std::uint64_t length = cbor_get_int(value);
  // Clamped, since a plain cast would turn 0x100000000 into 0, which callers read as "no maximum".
  return length > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(length);
}

}  // namespace

corvyn::Result<BioTemplate> make_bio_template(const Bytes& id, const char* name) {
  BioTemplate t(fido_bio_template_new());
  if (!t) return corvyn::make_error(library_error_text(FIDO_ERR_INTERNAL));
  if (auto r = checked(fido_bio_template_set_id(t.get(), id.data(), id.size())); !r) return corvyn::make_error(r.error());
  // Removal passes no name. An empty but non-null name is still set.
  if (name != nullptr) {
    if (auto r = checked(fido_bio_template_set_name(t.get(), name)); !r) return corvyn::make_error(r.error());
  }
  return t;
}

corvyn::Result<BioSensorInfo> read_bio_sensor_info(OpenedFidoKey& key) {
  std::unique_ptr<fido_bio_info_t, BioInfoDeleter> info(fido_bio_info_new());
  if (!info) return corvyn::make_error(library_error_text(FIDO_ERR_INTERNAL));
  if (auto r = checked(fido_bio_dev_get_info(key.device.get(), info.get())); !r) return corvyn::make_error(r.error());
  // The name length comes from the last reply kept by the handle, so no other exchange may come
  // between the library call above and this line.
  return BioSensorInfo{fido_bio_info_type(info.get()), fido_bio_info_max_samples(info.get()),
                       max_name_length(key.device.last_cbor_reply())};
}

CtapResult<std::vector<EnrolledTemplate>> read_bio_templates(OpenedFidoKey& key, const std::string& pin) {
  std::unique_ptr<fido_bio_template_array_t, TemplateArrayDeleter> array(fido_bio_template_array_new());
  if (!array) return library_failure(FIDO_ERR_INTERNAL);
  if (int r = fido_bio_dev_get_template_array(key.device.get(), array.get(), pin.c_str()); r != FIDO_OK) {
    return library_failure(r);
  }
  std::vector<EnrolledTemplate> templates;
  for (std::size_t i = 0; i < fido_bio_template_array_count(array.get()); ++i) {
    const fido_bio_template_t* t = fido_bio_template(array.get(), i);
    const unsigned char* id = fido_bio_template_id_ptr(t);
    EnrolledTemplate entry;
    // Id and name are copied because the library's pointers die with the array. A template without
    // an id keeps its place with an empty one.
    if (id != nullptr) entry.id.assign(id, id + fido_bio_template_id_len(t));
    if (const char* name = fido_bio_template_name(t)) entry.name = name;
    templates.push_back(std::move(entry));
  }
  return templates;
}

corvyn::Result<void> set_bio_template_name(OpenedFidoKey& key, const Bytes& id, const std::string& name,
                                           const std::string& pin) {
  auto t = make_bio_template(id, name.c_str());
  if (!t) return corvyn::make_error(t.error());
  return checked(fido_bio_dev_set_template_name(key.device.get(), t->get(), pin.c_str()));
}

corvyn::Result<void> remove_bio_template(OpenedFidoKey& key, const Bytes& id, const std::string& pin) {
  auto t = make_bio_template(id);
  if (!t) return corvyn::make_error(t.error());
  return checked(fido_bio_dev_enroll_remove(key.device.get(), t->get(), pin.c_str()));
}

void flip_bio_switch(OpenedFidoKey& key) {
  auto switches = key.preview_switches();
  switches.bio_enrollment = !switches.bio_enrollment;
  key.device.set_preview_switches(switches);
}

bool is_pin_refusal(std::string_view error_text) {
  // Works only while the text spells the status this way: "0x31" is found, a decimal 49 is not.
  for (std::string_view status : {"0x31", "0x32", "0x34"}) {
    if (error_text.find(status) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace qxv_fido_core::fido
