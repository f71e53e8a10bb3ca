// The disposition form of the console: loading it with the remembered
// values, drawing its fields, checking and saving it.
#include <stdexcept>

#include "screens/home/home_screen.h"

namespace quolt {

Task<void> HomeScreen::loadFormFor(CurrentCall call) {
  QuoltApi& a = api;
  const unsigned seq = ++formSeq_;
  formCall = call;
  formFields.clear();
  formValues.clear();
  formLoading = true;
  ++formShape_;
  redraw();
  try {
    // Only the first form of the call counts.
    if (call.formIds.empty()) throw std::runtime_error("chamada sem formulario");
    std::vector<FormField> fields = co_await a.getFormFields(call.formIds.front());
    // Dropped when the console closed, or another load or a save replaced
    // this form meanwhile: its fields belong to another call's form.
    if (seq != formSeq_) co_return;
    formValues = applyFormDefaults(fields, formDefaults);
    formFields = std::move(fields);
    formLoading = false;
    ++formShape_;
    redraw();
  } catch (const std::exception& e) {
    if (seq != formSeq_) co_return;
    formLoading = false;
    ++formShape_;
    redraw();
    toast(std::string("Falha ao carregar o formulario: ") + e.what());
  }
}

namespace {

Gtk::Widget* namedInside(Gtk::Widget& root, const std::string& name) {
  if (root.get_name().raw() == name) return &root;
  if (auto* c = dynamic_cast<Gtk::Container*>(&root))
    for (Gtk::Widget* child : c->get_children())
      if (Gtk::Widget* w = namedInside(*child, name)) return w;
  return nullptr;
}

}  // namespace

// The blank field the agent must fill shows it and takes the focus; the
// mark goes as soon as it changes.
void HomeScreen::markMissing(const std::string& label) {
  for (const FormField& f : formFields) {
    const std::string* v = formValue(formValues, f.id);
    if (!f.isInput() || f.label != label || (v && !trim(*v).empty())) continue;
    if (Gtk::Widget* input = namedInside(formSlot_, "home.form.field." + std::to_string(f.id))) {
      input->get_style_context()->add_class("q-field-error");
      input->grab_focus();
    }
    return;
  }
}

Task<void> HomeScreen::saveTabulacao() {
  AppConfig& cfg = config;
  QuoltApi& a = api;
  if (saving) co_return;  // one save at a time, even from the keyboard
  if (!formCall || !formCall->campaignId || !formCall->callId) co_return;
  if (auto missing = firstMissingField(formFields, formValues)) {
    markMissing(*missing);
    toast("Preencha: " + *missing);
    co_return;
  }
  const CurrentCall call = *formCall;
  const unsigned seq = formSeq_;
  const FormValues sent = formValues;  // as entered, untrimmed
  saving = true;
  redraw();
  // The values sent are the next form's defaults, replacing the old ones,
  // also when the console closes meanwhile (the server has them already).
  std::map<long long, std::string> remembered(sent.begin(), sent.end());
  try {
    co_await runToEnd([](QuoltApi& a, AppConfig& cfg, CurrentCall call, FormValues sent,
                         std::map<long long, std::string> remembered) -> Task<void> {
      co_await a.saveDisposition(*call.campaignId, *call.callId, call.isIncoming(), false, sent);
      try {
        co_await cfg.saveFormDefaults(remembered);
      } catch (...) {
        // The disposition is saved; defaults that could not be stored only
        // last until the console closes.
      }
    }(a, cfg, call, sent, remembered));
    formDefaults = std::move(remembered);
    savedCallId = call.callId;
    // A form that replaced this one meanwhile stays.
    if (seq == formSeq_) {
      ++formSeq_;
      formCall.reset();
      formFields.clear();
      formValues.clear();
      ++formShape_;
    }
    toast("Tabulacao salva.");
  } catch (const std::exception& e) {
    toast(std::string("Falha ao salvar: ") + e.what());
  }
  saving = false;
  redraw();
}

void HomeScreen::drawFormSection() {
  if (drawnFormShape_ != formShape_) {
    drawnFormShape_ = formShape_;
    saveButton_ = nullptr;
    for (Gtk::Widget* child : formSlot_.get_children()) discardLater(child);
    formSlot_.set_visible(formCall.has_value());
    if (formCall) formSlot_.pack_start(*formSection(), Gtk::PACK_SHRINK);
  }
  if (Gtk::Widget* owner = namedInside(formSlot_, "home.form.owner")) owner->set_visible(!currentCall);
  // The save button has its own state: usable whatever `busy` says.
  if (saveButton_) saveButton_->setBusy(saving);
}

Gtk::Widget* HomeScreen::formSection() {
  auto* panel = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);
  panel->set_name("home.form");
  panel->get_style_context()->add_class("home-form");

  auto* header = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  auto* icon = Gtk::make_managed<Gtk::Image>();
  icon->set_from_icon_name("document-edit-symbolic", Gtk::ICON_SIZE_BUTTON);
  icon->get_style_context()->add_class("q-primary-icon");
  setDecorative(*icon);
  header->pack_start(*icon, Gtk::PACK_SHRINK);
  auto* title = makeText("Formulario da chamada", {"home-heading"});
  title->set_name("home.form.title");
  header->pack_start(*title, Gtk::PACK_SHRINK);
  panel->pack_start(*header, Gtk::PACK_SHRINK);
  panel->pack_start(*makeText("Preencha e salve a tabulacao.", {"q-caption"}), Gtk::PACK_SHRINK);
  // A form left from a call that has ended says whose call it was (shown
  // once the call is over, see drawFormSection).
  if (formCall) {
    std::string who = formCall->contactName.value_or("");
    std::string number = formCall->phone.value_or(formCall->callerId.value_or(""));
    if (!who.empty() && !number.empty()) who += " \u00B7 ";
    who += number;
    if (!who.empty()) {
      auto* owner = makeText("Chamada de " + who, {"q-caption"});
      owner->set_name("home.form.owner");
      owner->set_no_show_all(true);
      panel->pack_start(*owner, Gtk::PACK_SHRINK);
    }
  }

  if (formLoading) {
    auto* bar = Gtk::make_managed<LinearProgress>();
    bar->set_name("home.form.loading");
    bar->setIndeterminate();
    panel->pack_start(*bar, Gtk::PACK_SHRINK);
  } else {
    for (const FormField& field : formFields) panel->pack_start(*buildFormField(field), Gtk::PACK_SHRINK);
    saveButton_ = Gtk::make_managed<ActionButton>("Salvar tabulacao", ButtonStyle::Filled,
                                                  "document-save-symbolic", "home.form.save");
    saveButton_->set_margin_top(4);
    saveButton_->signal_clicked().connect([this] { spawn(saveTabulacao()); });
    setMnemonic(*saveButton_, "_Salvar tabulacao");
    panel->pack_start(*saveButton_, Gtk::PACK_SHRINK);
  }
  panel->show_all();
  return panel;
}

Gtk::Widget* HomeScreen::buildFormField(const FormField& field) {
  if (field.type == "LABEL") {
    auto* caption = makeText(field.label, {"home-heading"});
    caption->set_name("home.form.field." + std::to_string(field.id));
    return caption;
  }
  if (field.type == "LIST") {
    std::vector<DropdownItem> items;
    for (const std::string& option : field.options) items.push_back({option, option});
    auto* dropdown = Gtk::make_managed<Dropdown>(field.label, std::move(items),
                                                 "home.form.field." + std::to_string(field.id));
    if (const std::string* v = formValue(formValues, field.id)) dropdown->setValue(*v);
    const long long id = field.id;
    dropdown->signalChanged().connect([this, dropdown, id] {
      dropdown->combo().get_style_context()->remove_class("q-field-error");
      setFormValue(formValues, id, dropdown->value().value_or(""));
      redraw();
    });
    return dropdown;
  }
  if (field.type == "TEXTAREA") return formText(field, "", 3);
  if (field.type == "DATE") return formText(field, "aaaa-mm-dd");
  return formText(field);
}

Gtk::Widget* HomeScreen::formText(const FormField& field, const std::string& hint, int lines) {
  const std::string* v = formValue(formValues, field.id);
  auto* text = Gtk::make_managed<TextField>(TextFieldSpec{
      .label = field.label,
      .hint = hint,
      .lines = lines,
      .name = "home.form.field." + std::to_string(field.id),
      .text = v ? *v : "",
  });
  const long long id = field.id;
  text->signalChanged().connect([this, text, id] {
    setFormValue(formValues, id, text->text());
    text->input().get_style_context()->remove_class("q-field-error");
  });
  return text;
}

}  // namespace quolt
