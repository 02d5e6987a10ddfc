// Adding, changing, deleting and playing schedule rows, and the grid's colouring.
#include <QColor>

#include "app/drevik.h"

namespace quelmar {
void Drevik::BitBtn2Click() {
  auto& table = Table1();
  table.Insert();
  // The picker shows no seconds, so 08:00 is stored as "08:00.00", the form that the clock's text
  // comparison uses.
  table.SetFieldValues("ido", Drevik::ClockText(DateTimePicker1->time()));
  table.SetFieldValues("utvonal", Edit2->text());
  // The post reaches detektal through AfterPost, so a row added with a time already past is marked
  // at once.
  table.Post();
}

void Drevik::BitBtn3Click() {
  auto& table = Table1();
  table.Edit();
  table.SetFieldValues("ido", Drevik::ClockText(DateTimePicker1->time()));
  table.SetFieldValues("utvonal", Edit2->text());
  // Setting "N" lets a changed row ring again today, even if its old time had already been marked.
  table.SetFieldValues("vege", "N");
  table.Post();
}

void Drevik::Sortrlse1Click() {
  auto& table = Table1();
  // Only a browsing table deletes, so a row in the middle of an edit or insert is left alone.
  if (table.State() == vov::framework::DataSetState::Browse) table.Delete();
}

void Drevik::Lejtszs1Click() { lejatszo(); }

void Drevik::DBGrid1DblClick() { lejatszo(); }

void Drevik::Edit2Click() {
  // "*", not "*.*": names without an extension are files too.
  auto chosen = ports_.dialogs.OpenFile(this, "Minden állomány (*)", QString());
  if (chosen) Edit2->setText(*chosen);
}

void Drevik::Table1AfterScroll() {
  auto& table = Table1();
  if (table.State() != vov::framework::DataSetState::Browse) return;
  const QVariant ido = table.FieldValues("ido");
  if (!ido.isNull() && ido.isValid()) {
    // Only "hh:mm" of the stored "hh:mm.ss" is read back; text that does not parse throws, and the
    // grid's error handler shows it.
    const QString hhmm = ido.toString().left(5);
    const QTime time = QTime::fromString(hhmm, "hh:mm");
    if (!time.isValid())
      throw std::runtime_error(("'" + hhmm + "' is not a valid time").toStdString());
    DateTimePicker1->setTime(time);
  }
  const QVariant utvonal = table.FieldValues("utvonal");
  if (!utvonal.isNull() && utvonal.isValid()) Edit2->setText(utvonal.toString());
  if (Edit2->text().isEmpty()) Edit2->setText(kEdit2Prompt);
}

void Drevik::DBGrid1DrawColumnCell(vov::framework::DrawCellContext& cell) {
  cell.text_color = Qt::black;
  // Rung or passed rows are drawn grey, except the focused cell.
  if (!cell.focused && RowVege().toString() == "I")
    cell.text_color = QColor(192, 192, 192);
}

}  // namespace quelmar
