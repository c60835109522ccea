(() =>
{
    const Module = require("module");
    const { fileURLToPath, pathToFileURL } = require("internal/url");
    const esmLoader = require("internal/process/esm_loader").esmLoader;

    const resolvedRequestMap = new Map();

    const  _resolveFilename = Module._resolveFilename;
    Module._resolveFilename = function(request, parent, isMain, options)
    {
        if (request.startsWith("class:") )
        {
            let alreadyResolved = resolvedRequestMap.get(request);
            if (alreadyResolved)
               return alreadyResolved.__path;
            
            let appRequest = request.replace("class:", "");
            let resolved = { __path: "", __class: "", __id: "", __name: "", __label: "" };
            if (Quorvane.downloadDataClass(appRequest, parent?.path, resolved))
            {
               resolvedRequestMap.set(request, resolved);
               return resolved.__path;
            }
            throw new TypeError(`Data class ${appRequest} does not exist, or you have insufficient rights!`);
        }
        else if (request.startsWith("quorvane:") || request.startsWith("app:"))
        {
            let alreadyResolved = resolvedRequestMap.get(request);
            if (alreadyResolved)
               return alreadyResolved.__path;
            
            let appRequest = request.replace("app:", "").replace("quorvane:", "");
            let resolved = { __path: "", __class: "", __id: "", __name: "", __label: "" };
            if (Quorvane.downloadModule(appRequest, parent?.path, resolved))
            {
               __App.__descMap.set(resolved.__class, resolved);
               resolvedRequestMap.set(request, resolved);
               return resolved.__path;
            }
            
            throw new TypeError(`App ${appRequest} does not exist, or you have insufficient rights!`);                
        }
        else if (request.startsWith("module:"))
        {
            let alreadyResolved = resolvedRequestMap.get(request);
            if (alreadyResolved)
               return _resolveFilename.apply(this, [alreadyResolved.__path, parent, isMain, options]);
            
            let appRequest = request.replace("module:", "");
            let resolved = { __path: "", __class: "", __id: "", __name: "", __label: "" };
            if (Quorvane.downloadModule(appRequest, parent?.path, resolved))
            {
               __App.__descMap.set(resolved.__class, resolved);
               resolvedRequestMap.set(request, resolved);
               return _resolveFilename.apply(this, [resolved.__path, parent, isMain, options]);
            }
            
            throw new TypeError(`App ${appRequest} does not exist, or you have insufficient rights!`);                
        }
        return _resolveFilename.apply(this, [request, parent, isMain, options]);
    };
    
    
    const  _esmResolve = esmLoader.resolve;
    esmLoader.resolve = function(specifier, parentURL, importAssertions)
    {
       if (specifier.startsWith("class:"))
       {
            let resolved = resolvedRequestMap.get(specifier);
            if (resolved)
            {
              specifier = pathToFileURL(resolved.__path).href;
            }
            else
            {
              resolved = { __path: "", __class: "", __id: "", __name: "", __label: "" };
              let appRequest = specifier.replace("class:", "");
              if (Quorvane.downloadDataClass(appRequest, fileURLToPath(parentURL), resolved))
              {
                  resolvedRequestMap.set(specifier, resolved);
                  specifier = pathToFileURL(resolved.__path).href;
              }
            }
       }
       else if (specifier.startsWith("quorvane:") || specifier.startsWith("app:"))
       {
            let resolved = resolvedRequestMap.get(specifier);
            if (resolved)
            {
               specifier = pathToFileURL(resolved.__path).href;
            }
            else
            {
              resolved = { __path: "", __class: "", __id: "", __name: "", __label: "" };
              let appRequest = specifier.replace("quorvane:", "").replace("app:", "");
              if (Quorvane.downloadModule(appRequest, fileURLToPath(parentURL), resolved))
              {
                  __App.__descMap.set(resolved.__class, resolved);
                  resolvedRequestMap.set(specifier, resolved);
                  specifier = pathToFileURL(resolved.__path).href;
              }
              else
                  throw new TypeError(`App ${appRequest} does not exist, or you have insufficient rights!`);
            }
       }
       else if (specifier.startsWith("module:"))
       {
            let resolved = resolvedRequestMap.get(specifier);
            if (resolved)
            {
              specifier = pathToFileURL(resolved.__path).href;
            }
            else
            {
              let appRequest = specifier.replace("module:", "");
              resolved = { __path: "", __class: "", __id: "", __name: "", __label: "" };
              if (Quorvane.downloadModule(appRequest, fileURLToPath(parentURL), resolved))
              {
                  __App.__descMap.set(resolved.__class, resolved);
                  resolvedRequestMap.set(specifier, resolved);
                  specifier = pathToFileURL(resolved.__path).href;
              }
              else
                  throw new TypeError(`App ${appRequest} does not exist, or you have insufficient rights!`);
            }
       }
       return _esmResolve.apply(this, [specifier, parentURL, importAssertions]);
    }
    
    const _esmResolveSync = esmLoader.resolveSync;
    esmLoader.resolveSync = function(specifier, parentURL, importAssertions)
    {
       if (specifier.startsWith("class:"))
       {
            let resolved = resolvedRequestMap.get(specifier);
            if (resolved)
            {
              specifier = pathToFileURL(resolved.__path).href;
            }
            else
            {
              resolved = { __path: "", __class: "", __id: "", __name: "", __label: "" };
              let appRequest = specifier.replace("class:", "");
              if (Quorvane.downloadDataClass(appRequest, fileURLToPath(parentURL), resolved))
              {
                  resolvedRequestMap.set(specifier, resolved);
                  specifier = pathToFileURL(resolved.__path).href;
              }
            }
       }
       else if (specifier.startsWith("quorvane:") || specifier.startsWith("app:"))
       {
            let resolved = resolvedRequestMap.get(specifier);
            if (resolved)
            {
               specifier = pathToFileURL(resolved.__path).href;
            }
            else
            {
              resolved = { __path: "", __class: "", __id: "", __name: "", __label: "" };
              let appRequest = specifier.replace("quorvane:", "").replace("app:", "");
              if (Quorvane.downloadModule(appRequest, fileURLToPath(parentURL), resolved))
              {
                  __App.__descMap.set(resolved.__class, resolved);
                  resolvedRequestMap.set(specifier, resolved);
                  specifier = pathToFileURL(resolved.__path).href;
              }
              else
                  throw new TypeError(`App ${appRequest} does not exist, or you have insufficient rights!`);
            }
       }
       else if (specifier.startsWith("module:"))
       {
            let resolved = resolvedRequestMap.get(specifier);
            if (resolved)
            {
              specifier = pathToFileURL(resolved.__path).href;
            }
            else
            {
              let appRequest = specifier.replace("module:", "");
              resolved = { __path: "", __class: "", __id: "", __name: "", __label: "" };
              if (Quorvane.downloadModule(appRequest, fileURLToPath(parentURL), resolved))
              {
                  __App.__descMap.set(resolved.__class, resolved);
                  resolvedRequestMap.set(specifier, resolved);
                  specifier = pathToFileURL(resolved.__path).href;
              }
              else
                  throw new TypeError(`App ${appRequest} does not exist, or you have insufficient rights!`);
            }
       }
       return _esmResolveSync.apply(this, [specifier, parentURL, importAssertions]);
    }
    
    const _esmLoad = esmLoader.load;
    esmLoader.load = async function(url, context)
    {
       if (url.endsWith(".mjs"))
       {
           let m = { __format: "", __source: "" };
           if (Quorvane.loadModule(fileURLToPath(url), m))
               return {
                   __proto__: null,
                   format: m.__format,
                   responseURL: url,
                   source: m.__source
               };
        }
       return _esmLoad.apply(this, [url, context]);
    }
    
    const _esmLoadSync = esmLoader.loadSync;
    esmLoader.loadSync = async function(url, context)
    {
       if (url.endsWith(".mjs"))
       {
           let m = { __format: "", __source: "" };
           if (Quorvane.loadModule(fileURLToPath(url), m))
               return {
                   __proto__: null,
                   format: m.__format,
                   responseURL: url,
                   source: m.__source
               };
        }
       return _esmLoadSync.apply(this, [url, context]);
    }
    
    // No process listener of ours for uncaught exceptions or unhandled rejections: a listener
    // decides that a failure is handled, which is for the scripts' own listeners alone; what
    // none of them receives fails the run (the engine library reports it to the host).
    process.chdir(Quorvane.rootDir);
    globalThis.require = require("module").createRequire( require("path").join(Quorvane.rootDir, "kx.mjs") );
    globalThis.unrequire = function(m){
      let resolved = resolvedRequestMap.get(m);
      if (resolved) {
        resolvedRequestMap.delete(m);
        delete Module._cache[resolved.__path];
        delete globalThis.require.cache[resolved.__path];
        esmLoader.loadCache.delete(pathToFileURL(resolved.__path).href);
      }
    };
    globalThis.importFromCache = function(specifier){
      let m = undefined;
      let resolved = resolvedRequestMap.get(specifier);
      if(resolved) 
        m = esmLoader.loadCache.get(pathToFileURL(resolved.__path).href)?.module;
      if(m)
        return m.getNamespace();
      else
        throw new TypeError(`Cannot import ${specifier} from cache because it is not imported yet!`);
    };
})()