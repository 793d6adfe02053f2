/*
 * Assembles a Python class at run time. Each adding call stores an entry in one namespace dict and
 * returns the builder for chaining, and finish() passes name, bases and dict to the metaclass. Add
 * everything before finish(), since type copies the namespace and later entries would not reach
 * the class. Reusing a name replaces the earlier entry.
 */
#include "velmora/py/pybind.hpp"
#include "velmora/py/classes.hpp"
#include "velmora/py/imports.hpp"


namespace vpy {

ClassBuilder::ClassBuilder(py::module_ module, std::string name, std::string doc)
    : module_(std::move(module)), name_(std::move(name)), bases_(py::make_tuple(builtins().attr("object"))),
      metaclass_(builtins().attr("type")) {
    // Without this entry type() would take __module__ from whichever Python frame is running.
    ns_["__module__"] = module_.attr("__name__");
    ns_["__qualname__"] = name_;
    if (!doc.empty()) ns_["__doc__"] = doc;
}

ClassBuilder& ClassBuilder::bases(py::tuple bases) {
    // Replaces the whole tuple, default object included, rather than adding to it.
    bases_ = std::move(bases);
    return *this;
}

ClassBuilder& ClassBuilder::metaclass(py::object meta) {
    metaclass_ = std::move(meta);
    return *this;
}

py::object ClassBuilder::function(const std::string& name, std::vector<Param> params, Impl impl,
                                  const std::string& doc, bool is_method) {
    // The qualified name joins class and function, so bar in class Foo becomes Foo.bar.
    return make_function(module_, name, name_ + "." + name, std::move(params), std::move(impl), doc, is_method);
}

ClassBuilder& ClassBuilder::method(const std::string& name, std::vector<Param> params, Impl impl,
                                   const std::string& doc) {
    ns_[name.c_str()] = function(name, std::move(params), std::move(impl), doc, true);
    return *this;
}

ClassBuilder& ClassBuilder::staticmethod(const std::string& name, std::vector<Param> params, Impl impl,
                                         const std::string& doc) {
    // The one caller that passes false for is_method, as a static method receives no instance or
    // class.
    ns_[name.c_str()] = builtins().attr("staticmethod")(function(name, std::move(params), std::move(impl), doc, false));
    return *this;
}

ClassBuilder& ClassBuilder::classmethod(const std::string& name, std::vector<Param> params, Impl impl,
                                        const std::string& doc) {
    // classmethod binds the class through the function's own __get__.
    ns_[name.c_str()] = builtins().attr("classmethod")(function(name, std::move(params), std::move(impl), doc, true));
    return *this;
}

ClassBuilder& ClassBuilder::property(const std::string& name, std::function<py::object(py::handle)> getter,
                                     const std::string& doc) {
    py::object fget = function(name, {arg("self")},
                               [getter = std::move(getter)](const Args& a) { return getter(a["self"]); }, doc, true);
    // The two None values leave out setter and deleter, so assignment raises AttributeError. With
    // None as doc, property() falls back on the getter's own docstring.
    ns_[name.c_str()] = builtins().attr("property")(fget, py::none(), py::none(), doc.empty() ? py::object(py::none()) : py::object(py::str(doc)));
    return *this;
}

ClassBuilder& ClassBuilder::attr(const std::string& name, py::object value) {
    ns_[name.c_str()] = std::move(value);
    return *this;
}

py::object ClassBuilder::finish() {
    // Calling the metaclass directly skips __prepare__, which a class statement would run first.
    py::object cls = metaclass_(name_, bases_, ns_);
    // Binds the class in the module under its name, replacing an attribute already there.
    module_.attr(name_.c_str()) = cls;
    return cls;
}

}  // namespace vpy
