#pragma once

// The help pages of one edition, made at build time from the templates in
// resources/help/ and from what the edition shows: its menus, its boxes, the
// light's colours and texts.
//
// A template is a page's title on its first line and its body below, with
//   {{name}}                       a value of the edition (see helpValues)
//   {{#if name}} ... {{/if}}       kept only where the edition has `name`
//   {{#if !name}} ... {{else}} ... {{/if}}
// Blocks nest. A name nobody knows, an {{else}} or {{/if}} without its
// {{#if}}, or a block left open is an error, so that a slip in a template
// stops the build instead of shipping a page with a hole.

#include <QString>
#include <QStringList>
#include <map>

#include "editions/profile.h"
#include "platform/result.h"

namespace helpgen {

using Values = std::map<QString, QString>;
using Conditions = std::map<QString, bool>;

// What a template may name for the edition.
Values helpValues(const editions::EditionProfile& profile);
Conditions helpConditions(const editions::EditionProfile& profile);

// The body of a template with its names and blocks resolved.
platform::Result<QString> fillTemplate(QStringView text, const Values& values,
                                       const Conditions& conditions);

// The pages the edition has (file names without ".html"); a page of another
// edition's dialog is left out.
QStringList pagesOf(const editions::EditionProfile& profile);
// Every page any edition has.
QStringList allPages();

// The whole HTML page from a template's text: title, body, and below every
// page but the first a link back to it.
platform::Result<QString> pageHtml(const QString& name, QStringView templateText,
                                   const editions::EditionProfile& profile);

// Writes the edition's pages from the templates in `templateDir` into
// `outDir`, which is emptied of old pages first. Fails on a template that is
// missing, one that no page uses, and one that does not fill.
platform::Result<void> writeHelp(const editions::EditionProfile& profile,
                                 const QString& templateDir, const QString& outDir);

}  // namespace helpgen
