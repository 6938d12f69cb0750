/*
 * Shows the models settings page: two tabs, each a scrolling column of cards, one for the
 * catalogue's built-in models and one for its custom models. redraw rebuilds every card from
 * m_catalog after each change and on theme changes. Each card carries its model id as a property
 * and a switch wired to _toggleModel; custom cards add edit, duplicate and delete buttons. Adding,
 * editing and duplicating go through a ModelDialog whose acceptance saves through the catalogue,
 * stores each saved model's network route and reloads the routes. Deleting goes through a
 * confirmation box. Both dialogs delete themselves on close and are tracked by QPointer members.
 */
#include "gui/settings/AIModelsPage.h"

#include "core/i18n/TranslationController.h"
#include "core/network/NetworkSettings.h"
#include "gui/settings/ModelDialog.h"
#include "gui/settings/ModelRouteBox.h"
#include "gui/settings/PageIcons.h"
#include "gui/theme/ThemeController.h"
#include "gui/widgets/MessageBar.h"
#include "gui/widgets/ToggleSwitch.h"

#include <QAbstractButton>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// A scrolling column of cards; answers the layout the cards go into.
QVBoxLayout *scrollingColumn(QWidget *tab, QVBoxLayout *tabLayout)
{
    auto *scroll = new QScrollArea(tab);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(scroll);
    auto *list = new QVBoxLayout(content);
    list->setContentsMargins(0, 0, 4, 0);
    list->setSpacing(8);
    // The stretch stays the last item, so cards inserted before it pack at the top. fillList
    // relies on it being the one item left after clearing.
    list->addStretch(1);
    scroll->setWidget(content);
    // Stretch factor 1 lets the scroll area take all the tab height below any fixed rows, such as
    // the custom tab's add button.
    tabLayout->addWidget(scroll, 1);
    return list;
}

} // namespace

AIModelsPage::AIModelsPage(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("aiModelsPage"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(0);

    auto *title = new QLabel(trText("settings.ai_models.title"), this);
    title->setObjectName(QStringLiteral("pageTitle"));
    QFont headline = title->font();
    headline.setPointSizeF(headline.pointSizeF() * 1.6);
    title->setFont(headline);
    layout->addWidget(title);
    layout->addSpacing(8);

    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("modelTabs"));
    m_tabs->setDocumentMode(true);

    auto *defaultTab = new QWidget(m_tabs);
    auto *defaultLayout = new QVBoxLayout(defaultTab);
    defaultLayout->setContentsMargins(0, 8, 0, 0);
    m_defaultList = scrollingColumn(defaultTab, defaultLayout);
    m_tabs->addTab(defaultTab, trText("settings.ai_models.default_models"));

    auto *customTab = new QWidget(m_tabs);
    auto *customLayout = new QVBoxLayout(customTab);
    customLayout->setContentsMargins(0, 8, 0, 0);
    auto *add =
        new QPushButton(PageIcons::icon(PageIcons::Kind::add, this), trText("settings.ai_models.add_model"), customTab);
    add->setObjectName(QStringLiteral("addModelButton"));
    add->setAccessibleName(add->text());
    // No model selects add mode in _showModelDialog.
    connect(add, &QPushButton::clicked, this, [this] { _showModelDialog(std::nullopt, false); });
    auto *addRow = new QHBoxLayout();
    addRow->setContentsMargins(0, 8, 0, 8);
    addRow->addWidget(add);
    addRow->addStretch(1);
    customLayout->addLayout(addRow);
    m_customList = scrollingColumn(customTab, customLayout);
    m_tabs->addTab(customTab, trText("settings.ai_models.custom_models"));
    m_tabs->tabBar()->setAccessibleName(trText("settings.ai_models.title"));

    layout->addWidget(m_tabs, 1);
    m_messageBar = new MessageBar(this);
    // The cards' icons are drawn in the theme's roles.
    if (const ThemeController *theme = ThemeController::instance())
        connect(theme, &ThemeController::themeChanged, this, &AIModelsPage::redraw);
    loadAllModels();
}

void AIModelsPage::loadAllModels()
{
    m_catalog.loadAllModels();
    redraw();
}

void AIModelsPage::fillList(QVBoxLayout *list, const QList<AIModel> &models, bool custom)
{
    // Removes every item except the last one, the stretch.
    while (list->count() > 1) {
        QLayoutItem *item = list->takeAt(0);
        if (QWidget *widget = item->widget()) {
            // Later, as a click on the card may still be on the stack; detached now so the
            // page holds only the current cards.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
    // New cards are owned by the scroll content widget the list lays out.
    QWidget *parent = list->parentWidget();
    for (const AIModel &model : models)
        list->insertWidget(list->count() - 1, buildCard(model, custom, parent));
}

void AIModelsPage::redraw()
{
    fillList(m_defaultList, m_catalog.defaultModels(), false);
    fillList(m_customList, m_catalog.customModels(), true);
}

QWidget *AIModelsPage::buildCard(const AIModel &model, bool custom, QWidget *parent)
{
    auto *card = new QFrame(parent);
    card->setObjectName(QStringLiteral("modelCard"));
    // _toggleModel finds this card's switch again through this property.
    card->setProperty("modelId", model.id());
    card->setFrameShape(QFrame::StyledPanel);
    card->setAutoFillBackground(true);
    card->setBackgroundRole(QPalette::Base);
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(16);

    auto *icon = new QLabel(card);
    icon->setPixmap(PageIcons::icon(custom ? PageIcons::Kind::customModel : PageIcons::Kind::builtInModel, card,
                                    QPalette::Highlight)
                        .pixmap(24, 24));
    row->addWidget(icon);

    auto *texts = new QVBoxLayout();
    texts->setSpacing(2);
    auto *name = new QLabel(model.productName(), card);
    name->setObjectName(QStringLiteral("modelName"));
    // Names come from the remote model list or the user: never markup.
    name->setTextFormat(Qt::PlainText);
    texts->addWidget(name);
    if (custom) {
        auto *subtitle = new QLabel(model.modelId(), card);
        subtitle->setObjectName(QStringLiteral("modelSubtitle"));
        subtitle->setTextFormat(Qt::PlainText);
        QFont small = subtitle->font();
        small.setPointSizeF(small.pointSizeF() * 0.85);
        subtitle->setFont(small);
        subtitle->setForegroundRole(QPalette::PlaceholderText);
        texts->addWidget(subtitle);
    }
    row->addLayout(texts, 1);

    if (custom) {
        auto *edit = PageIcons::button(PageIcons::Kind::edit, "settings.ai_models.edit_model", "editButton", card);
        auto *duplicate = PageIcons::button(PageIcons::Kind::duplicate, "settings.ai_models.duplicate_model",
                                            "duplicateButton", card);
        auto *remove =
            PageIcons::button(PageIcons::Kind::remove, "settings.ai_models.delete_model", "deleteButton", card);
        // Replaces the button's icon with one in the theme's error colour.
        remove->setIcon(PageIcons::icon(PageIcons::Kind::remove, card, ThemeController::current().error));
        // Each lambda holds a copy of the model as it was when the card was built; redraw replaces
        // the cards after every change.
        connect(edit, &QToolButton::clicked, this, [this, model] { _showModelDialog(model, false); });
        connect(duplicate, &QToolButton::clicked, this, [this, model] { _duplicateCustomModel(model); });
        connect(remove, &QToolButton::clicked, this, [this, model] { _deleteCustomModel(model); });
        row->addWidget(edit);
        row->addWidget(duplicate);
        row->addWidget(remove);
    } else {
        auto *publisher = new QLabel(model.publisher(), card);
        publisher->setObjectName(QStringLiteral("modelPublisher"));
        publisher->setTextFormat(Qt::PlainText);
        publisher->setForegroundRole(QPalette::PlaceholderText);
        row->addWidget(publisher);
    }

    auto *toggle = new ToggleSwitch(card);
    toggle->setObjectName(QStringLiteral("modelSwitch"));
    toggle->setAccessibleName(model.productName());
    toggle->setChecked(m_catalog.isOn(model.id()));
    // Only the id is captured, which is all the catalogue needs to switch a model.
    connect(toggle, &ToggleSwitch::toggled, this, [this, id = model.id()](bool on) { _toggleModel(id, on); });
    row->addWidget(toggle);
    return card;
}

void AIModelsPage::_toggleModel(const QString &id, bool on)
{
    // On refusal the switch has already shown off, so it is put back on by hand.
    if (!m_catalog._toggleModel(id, on)) {
        // Refused: the last model that is on springs back on, and the bar says why.
        for (ToggleSwitch *toggle : findChildren<ToggleSwitch *>(QStringLiteral("modelSwitch"))) {
            // Matches the switch through its card's modelId property. The blocker keeps setChecked
            // from emitting toggled and calling this method again.
            if (toggle->parentWidget()->property("modelId").toString() == id) {
                const QSignalBlocker block(toggle);
                toggle->setChecked(true);
            }
        }
        m_messageBar->showMessage(trText("settings.ai_models.last_model_on"));
    }
}

void AIModelsPage::_deleteCustomModel(const AIModel &model)
{
    // Checked before asking, so the user never confirms a delete the catalogue would refuse.
    if (!m_catalog.canDeleteCustomModel()) {
        m_messageBar->showMessage(trText("settings.ai_models.last_model_on"));
        return;
    }
    auto *box = new QMessageBox(QMessageBox::NoIcon, trText("settings.ai_models.delete_model"),
                                trText("settings.ai_models.actions.confirm_delete"), QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("deleteModelConfirmation"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    auto *cancel = box->addButton(trText("settings.ai_models.actions.cancel"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    ThemeController::setRole(cancel, QStringLiteral("text"));
    auto *confirm = box->addButton(trText("settings.ai_models.actions.delete"), QMessageBox::DestructiveRole);
    confirm->setObjectName(QStringLiteral("confirmDeleteButton"));
    ThemeController::setRole(confirm, QStringLiteral("error"));
    // Cancel is both default and escape button, so neither Enter nor Esc deletes.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    connect(box, &QMessageBox::buttonClicked, this, [this, model, confirm](QAbstractButton *button) {
        // The cards are redrawn only when the catalogue reports the delete done; cancelling or a
        // failed delete leaves them as they are.
        if (button == confirm && m_catalog._deleteCustomModel(model))
            redraw();
    });
    m_deleteConfirmation = box;
    // open shows the box without blocking, and the choice arrives through buttonClicked.
    // m_deleteConfirmation turns null once the box deletes itself.
    box->open();
}

void AIModelsPage::_duplicateCustomModel(const AIModel &model)
{
    _showModelDialog(model, true);
}

void AIModelsPage::_showModelDialog(const std::optional<AIModel> &model, bool duplicate)
{
    using Mode = ModelCatalog::DialogMode;
    // No model selects add; a model with duplicate set selects duplicate; a model alone selects
    // edit.
    const Mode mode = !model ? Mode::add : (duplicate ? Mode::duplicate : Mode::edit);
    auto *dialog = new ModelDialog(ModelCatalog::formFor(model, mode), mode, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Empty when adding, as there is no existing model to replace.
    const QString editedId = model ? model->id() : QString();
    if (model)
        dialog->routeBox()->setValue(NetworkSettings::loadModel(model->id()));
    connect(dialog, &QDialog::accepted, this, [this, dialog, mode, editedId] {
        const QList<ModelDiscovery::Model> &many = dialog->modelsToAdd();
        // Each saved model keeps the route filled in; every next request to its server follows it.
        const NetworkRoutes::ForModel route = dialog->routeBox()->value().value_or(NetworkRoutes::ForModel());
        QList<AIModel> saved;
        if (many.isEmpty()) {
            // A single model is saved from the form; a save that yields no model adds nothing to
            // the list.
            if (const std::optional<AIModel> one = m_catalog.saveModel(dialog->form(), mode, editedId).model)
                saved.append(*one);
        } else {
            // Ticked in a fetched list: one custom model each, sharing the form's key and settings.
            QList<std::pair<QString, QString>> ids;
            for (const ModelDiscovery::Model &model : many)
                ids.append({model.id, model.displayName.isEmpty() ? ModelDiscovery::shownName(model.id)
                                                                  : ModelDiscovery::shownName(model.displayName)});
            saved = m_catalog.addModels(dialog->form(), ids).models;
        }
        for (const AIModel &one : saved)
            NetworkSettings::saveModel(one.id(), route);
        // Routes are reloaded once, after all saves, and before the cards are redrawn.
        NetworkRoutes::instance().reloadFromSettings();
        redraw();
    });
    m_modelDialog = dialog;
    // open returns at once; m_modelDialog turns null when the dialog deletes itself on close.
    dialog->open();
}
