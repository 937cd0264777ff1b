/*
 * Installs an accessibility factory that gives combo boxes their own interface: the value is the
 * current text, the state follows the drop-down view's visibility, the children are the line edit
 * when there is one and the view, and both actions toggle the pop-up. For any other class the
 * factory returns nullptr, which leaves the object to the toolkit's default interfaces.
 */
#include "platform/AccessibleCombo.h"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QLineEdit>
#include <vector>

namespace {

class CAccessibleCombo : public QAccessibleWidget {
public:
  explicit CAccessibleCombo(QComboBox* pCombo) : QAccessibleWidget(pCombo, QAccessible::ComboBox) {
    addControllingSignal(QStringLiteral("activated(int)"));
  }

  QString text(QAccessible::Text t) const override {
    // Only the Value text is replaced; the name and the other texts come from the base class.
    if (t == QAccessible::Value) return Combo()->currentText();
    return QAccessibleWidget::text(t);
  }

  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.expandable = true;
    s.expanded = Combo()->view()->isVisible();
    // Expanded and collapsed are kept opposite, both read from whether the list view is shown.
    s.collapsed = !s.expanded;
    s.editable = Combo()->isEditable();
    return s;
  }

  // Its children: the text field, and the list that drops down.
  int childCount() const override { return static_cast<int>(Children().size()); }
  QAccessibleInterface* child(int nIndex) const override {
    // Children are rebuilt on each call: without a line edit, the view is child 0; with one, it is
    // child 1.
    const std::vector<QWidget*> aChildren = Children();
    if (nIndex < 0 || nIndex >= static_cast<int>(aChildren.size())) return nullptr;
    return QAccessible::queryAccessibleInterface(aChildren[static_cast<size_t>(nIndex)]);
  }
  int indexOfChild(const QAccessibleInterface* pChild) const override {
    const std::vector<QWidget*> aChildren = Children();
    for (size_t i = 0; i < aChildren.size(); ++i)
      if (pChild && pChild->object() == aChildren[i]) return static_cast<int>(i);
    return -1;
  }

  QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }
  void doAction(const QString& strAction) override {
    if (strAction != showMenuAction() && strAction != pressAction()) return;
    // Both action names toggle the list, so a press on an open list closes it.
    if (Combo()->view()->isVisible())
      Combo()->hidePopup();
    else
      Combo()->showPopup();
  }

private:
  QComboBox* Combo() const { return static_cast<QComboBox*>(widget()); }
  std::vector<QWidget*> Children() const {
    std::vector<QWidget*> aChildren;
    if (Combo()->lineEdit()) aChildren.push_back(Combo()->lineEdit());
    aChildren.push_back(Combo()->view());
    return aChildren;
  }
};

QAccessibleInterface* ComboFactory(const QString& strClass, QObject* pObject) {
  if (strClass != QLatin1String("QComboBox")) return nullptr;
  auto* pCombo = qobject_cast<QComboBox*>(pObject);
  return pCombo ? new CAccessibleCombo(pCombo) : nullptr;
}

}  // namespace

void UseAccessibleComboNames() { QAccessible::installFactory(&ComboFactory); }
